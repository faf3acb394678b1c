#pragma once

#include <QString>

namespace cal {

// What the system says of a device the user may not open, and who the user is.
struct PermissionFacts {
  QString device;
  QString mode;   // as ls shows it: "crw-rw----"
  QString owner;
  QString group;
  bool group_may_use = false;  // the group may read and write it
  QString user;
  bool in_group_now = false;   // this process carries the device's group
  bool in_group_later = false; // the group lists the user (a login after joining carries it)
};

// What to do about a device the user may not open, in words an installer acts on.
QString PermissionAdvice(const PermissionFacts& facts);

// Why the device at this path cannot be opened, told by the system's own error on an open of
// it made here (so a path any tool names, a pseudo-terminal or /dev/serial/by-id/..., is told
// the same): missing, not allowed (owner, group, mode and the fix), held (by whom, where it
// can be found). `opener_error` is what the opener itself said; it is the answer when the
// device opens here (a lock of the opener's own, a refused line setting).
QString DiagnosePort(const QString& path, const QString& opener_error);

}  // namespace cal
