/*
 * Opens a pseudo-terminal pair and reads and writes its controlling side without blocking. The
 * constructor leaves fd_ at -1 on any failure. It also holds the slave side open in raw mode, so
 * the station's bytes pass through unaltered.
 */
#include "pseudo_terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace cal {

PseudoTerminal::PseudoTerminal() {
  fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) return;
  if (grantpt(fd_) != 0 || unlockpt(fd_) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  device_ = QString::fromLocal8Bit(ptsname(fd_));
  // Raw mode on the slave side turns off echo, line editing and newline translation, which would
  // otherwise change the frames.
  keep_open_ = open(ptsname(fd_), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (keep_open_ >= 0) {
    termios tio{};
    if (tcgetattr(keep_open_, &tio) == 0) {
      cfmakeraw(&tio);
      tcsetattr(keep_open_, TCSANOW, &tio);
    }
  }
}

PseudoTerminal::~PseudoTerminal() {
  if (keep_open_ >= 0) close(keep_open_);
  if (fd_ >= 0) close(fd_);
}

QByteArray PseudoTerminal::ReadAvailable() {
  QByteArray out;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, n);
      continue;
    }
    // EAGAIN, end of data or any other error ends the loop with whatever was read so far.
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  return out;
}

bool PseudoTerminal::Write(const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    // A write can be partial, so each pass continues from where the last one stopped; an EINTR
    // retries.
    const ssize_t n = write(fd_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += n;
  }
  return true;
}

}  // namespace cal
