#include "base/durable_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cal {

namespace {

QString SystemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString Kib(qint64 bytes) { return QString::number((std::max<qint64>(bytes, 0) + 1023) / 1024); }

QString Sync(const QString& path, int flags, const char* what) {
  const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
  if (fd < 0) {
    return QStringLiteral("the %1 %2 cannot be opened to sync it to the disk (%3)")
        .arg(QLatin1String(what), QDir::toNativeSeparators(path), SystemText(errno));
  }
  const int synced = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (synced == 0) return {};
  return QStringLiteral("the %1 %2 could not be synced to the disk (%3)")
      .arg(QLatin1String(what), QDir::toNativeSeparators(path), SystemText(error));
}

// The errno of a failed write through a Qt file: the engine keeps no errno of a write the
// disk took only part of, but errno still holds it; Qt's own mark of a full disk otherwise.
int WriteErrno(int error, const QFileDevice& file) {
  if (error == 0 && file.error() == QFileDevice::ResourceError) return ENOSPC;
  return error;
}

}  // namespace

QString SyncFile(const QString& path) { return Sync(path, O_RDONLY, "file"); }

QString SyncFolderOf(const QString& path) {
  return Sync(QFileInfo(path).absolutePath(), O_RDONLY | O_DIRECTORY, "folder");
}

QString MakeFolderDurably(const QString& folder) {
  QStringList made;  // the missing ones, the innermost first
  for (QFileInfo level(folder); !level.exists() && !level.isRoot(); level.setFile(level.absolutePath())) {
    made << level.absoluteFilePath();
  }
  if (made.isEmpty()) return {};
  errno = 0;
  if (!QDir().mkpath(folder)) {
    const int error = errno;
    const QString no_room = NoRoom(error, folder, 4096);
    return QStringLiteral("the folder %1 cannot be made%2")
        .arg(QDir::toNativeSeparators(folder),
             !no_room.isEmpty() ? QStringLiteral(": ") + no_room
             : error != 0       ? QStringLiteral(" (%1)").arg(SystemText(error))
                                : QString());
  }
  for (const QString& level : made) {
    if (const QString cause = SyncFolderOf(level); !cause.isEmpty()) return cause;
  }
  return {};
}

QString NoRoom(int error, const QString& path, qint64 bytes) {
  if (error == ENOSPC) {
    // The disk of the nearest folder that exists (Reports/ may not, yet).
    QFileInfo folder(QFileInfo(path).absolutePath());
    while (!folder.exists() && !folder.isRoot()) folder.setFile(folder.absolutePath());
    const QStorageInfo disk(folder.absoluteFilePath());
    const QString where = QDir::toNativeSeparators(disk.isValid() ? disk.rootPath() : folder.absoluteFilePath());
    const qint64 missing = bytes - (disk.isValid() ? disk.bytesAvailable() : 0);
    if (missing > 0) return QStringLiteral("the disk is full (about %1 KiB more are needed on %2)").arg(Kib(missing), where);
    // Room was made meanwhile (or is kept for another user): what the write needs, whole.
    return QStringLiteral("the disk is full (about %1 KiB are needed on %2)").arg(Kib(bytes), where);
  }
  if (error == EFBIG) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      const auto largest = static_cast<qint64>(limit.rlim_cur);
      return QStringLiteral("the file would pass the largest size this station may write, %1 KiB (about %2 KiB more "
                            "are needed)")
          .arg(Kib(largest), Kib(std::max<qint64>(bytes - largest, 1)));
    }
    return QStringLiteral("the file would pass the largest size the disk of %1 takes (it needs about %2 KiB)")
        .arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath()), Kib(bytes));
  }
  return {};
}

QString WriteDurably(QSaveFile& file, const QByteArray& bytes) {
  const QString path = file.fileName();
  // The room it lacks is counted once the unfinished copy is gone.
  const auto failed = [&](int error, const QString& cause) {
    if (file.isOpen()) {
      file.cancelWriting();
      file.commit();  // removes the unfinished copy
    }
    const QString no_room = NoRoom(error, path, bytes.size());
    return no_room.isEmpty() ? cause : no_room;
  };
  errno = 0;
  if (!file.open(QIODevice::WriteOnly)) return failed(errno, file.errorString());
  errno = 0;
  const qint64 written = file.write(bytes);
  if (written != bytes.size()) {
    const int error = WriteErrno(errno, file);
    const QString said = file.errorString();
    return failed(error, written >= 0 || said.isEmpty() || said == QStringLiteral("Unknown error")
                             ? QStringLiteral("the disk took only part of it")
                             : said);
  }
  errno = 0;
  if (!file.flush()) return failed(WriteErrno(errno, file), file.errorString());
  if (::fsync(file.handle()) != 0) {
    const int error = errno;
    return failed(error, QStringLiteral("it could not be synced to the disk (%1)").arg(SystemText(error)));
  }
  if (!file.commit()) return file.errorString();  // (the unfinished copy goes with it)
  return SyncFolderOf(path);
}

QString WriteDurably(QSaveFile& file, const std::function<QString(int fd, int* error)>& write) {
  const QString path = file.fileName();
  const auto failed = [&](int error, const QString& cause) {
    // How far it came is what it needed at least.
    const qint64 reached = file.isOpen() ? std::max<qint64>(::lseek(file.handle(), 0, SEEK_END), 0) : 0;
    if (file.isOpen()) {
      file.cancelWriting();
      file.commit();  // removes the unfinished copy
    }
    const QString no_room = NoRoom(error, path, reached);
    return no_room.isEmpty() ? cause : no_room;
  };
  errno = 0;
  if (!file.open(QIODevice::WriteOnly)) return failed(errno, file.errorString());
  int error = 0;
  if (const QString cause = write(file.handle(), &error); !cause.isEmpty()) return failed(error, cause);
  if (::fsync(file.handle()) != 0) {
    error = errno;
    return failed(error, QStringLiteral("it could not be synced to the disk (%1)").arg(SystemText(error)));
  }
  if (!file.commit()) return file.errorString();  // (the unfinished copy goes with it)
  return SyncFolderOf(path);
}

}  // namespace cal
