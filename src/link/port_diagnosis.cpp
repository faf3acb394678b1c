/*
 * Turns a serial device that would not open into a message for the operator: the device is
 * missing, permission is denied, another process holds it, or no port answers. DiagnosePort stats
 * the path, then makes its own open(2) attempt, and the errno picks the branch. The permission
 * branch gathers mode, owner, group and the user's group membership, both in this process and in
 * the group database, and PermissionAdvice chooses the advice from these. The held branch looks
 * for holders in /proc first and in UUCP lock files second.
 */
#include "link/port_diagnosis.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>

namespace cal {
namespace {

QString UserName(uid_t uid) {
  // Without a passwd entry, the numeric id is shown.
  if (const passwd* pw = getpwuid(uid)) return QString::fromLocal8Bit(pw->pw_name);
  return QString::number(uid);
}

QString GroupName(gid_t gid) {
  if (const group* gr = getgrgid(gid)) return QString::fromLocal8Bit(gr->gr_name);
  return QString::number(gid);
}

QString ModeText(mode_t mode) {
  // Only a character device, a link or anything else is told apart. Mode 020660 gives
  // "crw-rw----".
  QString text = S_ISCHR(mode) ? QStringLiteral("c") : S_ISLNK(mode) ? QStringLiteral("l") : QStringLiteral("-");
  const char letters[] = "rwx";
  // Bits 8 down to 0 run owner, group, other, and (8 - bit) % 3 picks r, w or x.
  for (int bit = 8; bit >= 0; --bit) text += (mode & (1u << bit)) != 0 ? QLatin1Char(letters[(8 - bit) % 3]) : QLatin1Char('-');
  return text;
}

bool ProcessCarriesGroup(gid_t gid) {
  // The effective gid counts first, then the supplementary list, whose size getgroups(0, nullptr)
  // returns.
  if (getegid() == gid) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // The loop uses the count actually returned.
  const int got = getgroups(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<size_t>(i)] == gid) return true;
  }
  return false;
}

// This reads the group database, which the next login would carry, unlike the running process's
// list.
bool UserListedInGroup(uid_t uid, gid_t gid) {
  const passwd* pw = getpwuid(uid);
  if (pw == nullptr) return false;
  const QByteArray name(pw->pw_name);
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // It tries 64 entries first. On failure getgrouplist stores the count it needs, and the call is
  // retried once with that size.
  if (getgrouplist(name.constData(), pw->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (getgrouplist(name.constData(), pw->pw_gid, groups.data(), &count) < 0) return false;
  }
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<size_t>(i)] == gid) return true;
  }
  return false;
}

QString PermissionText(const QString& path, const struct stat& st) {
  PermissionFacts facts;
  facts.device = path;
  facts.mode = ModeText(st.st_mode);
  facts.owner = UserName(st.st_uid);
  facts.group = GroupName(st.st_gid);
  // The group must have both read and write. Read alone counts as unusable.
  facts.group_may_use = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  facts.user = UserName(geteuid());
  facts.in_group_now = ProcessCarriesGroup(st.st_gid);
  facts.in_group_later = UserListedInGroup(geteuid(), st.st_gid);
  return PermissionAdvice(facts);
}

// The processes that have the device open, as far as /proc shows them to this user.
QStringList ProcessesHolding(const QString& canonical) {
  QStringList holders;
  const QDir proc(QStringLiteral("/proc"));
  // Only numeric directory names are processes.
  for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    pid.toLongLong(&number);
    if (!number) continue;
    const QDir fds(proc.filePath(pid + QStringLiteral("/fd")));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
      // Descriptor entries are matched by link target against the canonical path. A process whose
      // fd folder cannot be read simply gives nothing.
      if (fd.symLinkTarget() != canonical) continue;
      QFile comm(proc.filePath(pid + QStringLiteral("/comm")));
      const QString name = comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
      // The station's own pid is named as itself, a sign that both ports name one device.
      holders << (pid.toLongLong() == getpid() ? QStringLiteral("this station itself (both ports name it?)")
                                                : QStringLiteral("%1 (process %2)").arg(name.isEmpty() ? QStringLiteral("a program") : name, pid));
      // Each process is listed once, however many descriptors it has on the device.
      break;
    }
  }
  return holders;
}

// A serial port lock file (the UUCP convention Qt and most terminal programs keep).
QString LockHolder(const QString& canonical) {
  // "/dev/ttyUSB0" gives "LCK..ttyUSB0". A name under a subfolder such as "serial/x" gives
  // "LCK..serial_x" and also "LCK..x".
  const QString name = canonical.startsWith(u"/dev/") ? canonical.mid(5) : QFileInfo(canonical).fileName();
  QStringList names{QStringLiteral("LCK..") + QString(name).replace(u'/', u'_')};
  if (name.contains(u'/')) names << QStringLiteral("LCK..") + QFileInfo(name).fileName();
  // The first existing lock file, in folder order, answers.
  for (const QString& folder : {QStringLiteral("/var/lock"), QStringLiteral("/run/lock"), QDir::tempPath()}) {
    for (const QString& file : names) {
      const QString lock_path = QDir(folder).filePath(file);
      if (!QFileInfo::exists(lock_path)) continue;
      QLockFile lock(lock_path);
      qint64 pid = 0;
      QString host, app;
      // When its owner cannot be read, only the lock file's path is named.
      if (!lock.getLockInfo(&pid, &host, &app)) return QStringLiteral("a lock file %1").arg(lock_path);
      return QStringLiteral("%1 (process %2%3; its lock file %4)")
          .arg(app.isEmpty() ? QStringLiteral("a program") : app)
          .arg(pid)
          .arg(host.isEmpty() || host == QSysInfo::machineHostName() ? QString() : QStringLiteral(" on ") + host, lock_path);
    }
  }
  return {};
}

QString HeldText(const QString& path, const QString& canonical) {
  QStringList holders = ProcessesHolding(canonical);
  // Lock files are consulted only when /proc showed no holder.
  if (holders.isEmpty()) {
    if (const QString lock = LockHolder(canonical); !lock.isEmpty()) holders << lock;
  }
  const QString who = holders.isEmpty()
                          ? QStringLiteral("another program holds it (\"fuser -v %1\" names it)").arg(path)
                          : QStringLiteral("%1 holds it").arg(holders.join(QStringLiteral(", ")));
  return QStringLiteral("in use: %1; close that program, or choose another port").arg(who);
}

}  // namespace

QString PermissionAdvice(const PermissionFacts& f) {
  const QString what = QStringLiteral("permission denied: %1 is %2, owner %3, group %4, and this program runs as %5")
                           .arg(f.device, f.mode, f.owner, f.group, f.user);
  QString todo;
  // The checks run in order: the process already carries the group, then the group database lists
  // the user, then the group may use the device at all.
  if (f.group_may_use && f.in_group_now) {
    // The group may use it and the process carries the group: something else refuses.
    todo = QStringLiteral("the user is in %1 and still refused (an ACL or a security module?): ask the machine's "
                          "administrator").arg(f.group);
  } else if (f.group_may_use && f.in_group_later) {
    todo = QStringLiteral("%1 is in the group %2 since this login began: log out and in again").arg(f.user, f.group);
  } else if (f.group_may_use) {
    todo = QStringLiteral("add the user to the group %1 (sudo adduser %2 %1) and log in again").arg(f.group, f.user);
  } else {
    todo = QStringLiteral("its group may not read and write it, so only %1 may open it: give the group %2 read and "
                          "write (sudo chmod g+rw %3; for a USB adapter a udev rule with MODE=\"0660\", GROUP=\"dialout\" "
                          "keeps it), or choose another port").arg(f.owner, f.group, f.device);
  }
  return what + QStringLiteral(" - ") + todo;
}

QString DiagnosePort(const QString& path, const QString& opener_error) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  // A failing stat is reported as a missing device, whatever the errno.
  if (stat(native.constData(), &st) != 0) {
    return QStringLiteral("no such device: %1 does not exist (is the adapter plugged in, and COMk in Calibration.ini "
                          "right?)").arg(path);
  }
  const QString canonical = QFileInfo(path).canonicalFilePath();
  // O_NONBLOCK keeps the probe from waiting on the line, and O_NOCTTY keeps the device from
  // becoming the controlling terminal.
  const int fd = open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    // The descriptor only probes and is closed at once.
    close(fd);
    // It opens here: the opener's own refusal. A lock it found is another program's hold.
    if (opener_error.contains(u"lock", Qt::CaseInsensitive)) return HeldText(path, canonical);
    return opener_error;
  }
  // errno is saved before any further call can change it.
  const int error = errno;
  switch (error) {
    case EACCES:
    case EPERM:
      return PermissionText(path, st);
    case EBUSY:
      return HeldText(path, canonical);
    case ENOENT:
    case ENODEV:
    case ENXIO:
    // These errors mean nothing answers behind the device node.
    case EIO:
      return QStringLiteral("no port answers at %1 (%2): the machine has no such serial port, or its adapter is gone; "
                            "choose another port, or check COMk in Calibration.ini")
          .arg(path, QString::fromLocal8Bit(strerror(error)));
    default:
      // Any other error gives the path with the system's text for it.
      return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(strerror(error)));
  }
}

}  // namespace cal
