#pragma once

#include <sys/fsuid.h>
#include <unistd.h>

namespace cal::test {

// File permissions as a user without root's override: as root the test's own file
// accesses are made as "nobody" for as long as this lives.
class AsUnprivilegedUser {
 public:
  AsUnprivilegedUser() {
    if (geteuid() != 0) return;
    setfsuid(65534);
    changed_ = setfsuid(static_cast<uid_t>(-1)) == 65534;
  }
  ~AsUnprivilegedUser() {
    if (changed_) setfsuid(0);
  }
  AsUnprivilegedUser(const AsUnprivilegedUser&) = delete;
  AsUnprivilegedUser& operator=(const AsUnprivilegedUser&) = delete;
  bool ok() const { return geteuid() != 0 || changed_; }

 private:
  bool changed_ = false;
};

}  // namespace cal::test
