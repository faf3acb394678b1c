#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace cal::test {

// A folder whose disk a test fills. Where this process may mount (root with CAP_SYS_ADMIN)
// a small tmpfs is mounted on the folder and a filler file takes its room: the station's
// writes then fail as on a full disk (ENOSPC). Elsewhere a file-size limit on the process
// stands in (writes past it fail with EFBIG; SIGXFSZ ignored meanwhile). CAL_TEST_FULL_DISK=limit
// takes the limit even where a mount would do.
class FullDisk {
 public:
  enum class Way { kNone, kTmpfs, kFileSizeLimit };

  explicit FullDisk(QString folder, const char* size = "16m") : folder_(std::move(folder)) {
    const bool limit_asked = qgetenv("CAL_TEST_FULL_DISK") == "limit";
    const QByteArray options = QByteArray("size=") + size + ",mode=0755";
    if (!limit_asked &&
        ::mount("tmpfs", QFile::encodeName(folder_).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0) {
      way_ = Way::kTmpfs;
      return;
    }
    const QString refused = limit_asked ? QStringLiteral("asked for the limit") : QString::fromLocal8Bit(std::strerror(errno));
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0) {
      way_ = Way::kFileSizeLimit;
      return;
    }
    why_not_ = QStringLiteral("no tmpfs can be mounted on %1 (%2) and the process's file-size limit cannot be read (%3)")
                   .arg(folder_, refused, QString::fromLocal8Bit(std::strerror(errno)));
  }
  ~FullDisk() {
    Free();
    // Detached: files the station still holds open go with their last close.
    if (way_ == Way::kTmpfs) ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  Way way() const { return way_; }
  const QString& why_not() const { return why_not_; }
  // The mount point a full tmpfs is told by (empty under the limit).
  QString where() const { return way_ == Way::kTmpfs ? QDir::toNativeSeparators(folder_) : QString(); }
  // How the station says a write found no room.
  QString Told() const {
    return way_ == Way::kTmpfs ? QStringLiteral("the disk is full (about ")
                               : QStringLiteral("the file would pass the largest size this station may write");
  }

  // Leaves `room` bytes for the station's writes: a filler takes the rest of the tmpfs, or
  // no file may grow past `room`. False (why_not() says why) when it could not.
  bool Fill(qint64 room) {
    if (way_ == Way::kFileSizeLimit) {
      rlimit limit{};
      ::getrlimit(RLIMIT_FSIZE, &kept_limit_);
      limit = kept_limit_;
      limit.rlim_cur = static_cast<rlim_t>(room);
      kept_signal_ = std::signal(SIGXFSZ, SIG_IGN);
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        why_not_ = QStringLiteral("the file-size limit cannot be set (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        std::signal(SIGXFSZ, kept_signal_);
        return false;
      }
      limited_ = true;
      return true;
    }
    const QByteArray filler = QFile::encodeName(Filler());
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      why_not_ = QStringLiteral("the filler cannot be made (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
      return false;
    }
    const std::vector<char> block(64 * 1024, 'f');
    off_t size = 0;
    // Smaller and smaller writes fill the very last page as well.
    for (size_t chunk = block.size(); chunk > 0; chunk /= 2) {
      for (ssize_t n; (n = ::write(fd, block.data(), chunk)) > 0;) size += n;
    }
    const bool full = errno == ENOSPC;
    const bool freed = ::ftruncate(fd, std::max<off_t>(0, size - static_cast<off_t>(room))) == 0;
    ::close(fd);
    if (!full || !freed) why_not_ = QStringLiteral("the tmpfs on %1 could not be filled").arg(folder_);
    return full && freed;
  }
  // Room again: the filler goes, or the limit is lifted.
  void Free() {
    if (way_ == Way::kTmpfs) QFile::remove(Filler());
    if (limited_) {
      ::setrlimit(RLIMIT_FSIZE, &kept_limit_);
      std::signal(SIGXFSZ, kept_signal_);
      limited_ = false;
    }
  }

 private:
  QString Filler() const { return QDir(folder_).filePath(QStringLiteral("filler.bin")); }

  QString folder_;
  Way way_ = Way::kNone;
  QString why_not_;
  rlimit kept_limit_{};
  void (*kept_signal_)(int) = SIG_DFL;
  bool limited_ = false;
};

}  // namespace cal::test
