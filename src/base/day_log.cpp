/*
 * Keeps day files of lines written by one background thread. Append and Tidy queue items with
 * tickets under the mutex, and Run writes each run of same-day lines in one call outside the lock,
 * then marks its last ticket finished so Flush can return. A tidy request, or the first batch of a
 * new day, compresses earlier plain files and removes those past keeping. Refused or failed lines
 * are only counted in drops_.
 */
#include "base/day_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>

#include "base/durable_file.h"

namespace cal {

namespace {

// Appends whole lines to a file: a write the disk takes only in part is cut back off, so a
// full disk never leaves half a line.
bool AppendToFile(const QString& path, const QByteArray& bytes, QString* why) {
  // The system's own calls: a buffered file cannot be cut back while its buffer will not go.
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = QStringLiteral("%1 cannot be opened: %2").arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  struct stat before {};
  const bool sized = ::fstat(fd, &before) == 0;
  qint64 written = 0;
  int error = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes no bytes and gives no errno counts as a full disk.
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    written += n;
  }
  // Cutting back to the size before the batch leaves none of its lines; without a size from fstat
  // nothing is cut.
  if (error != 0 && sized && ::ftruncate(fd, before.st_size) != 0) {
    // Cut lines stay behind; the reader skips what does not parse.
  }
  ::close(fd);
  if (error == 0) return true;
  const QString room = NoRoom(error, path, bytes.size());
  *why = room.isEmpty() ? QStringLiteral("%1 cannot be written: %2")
                              .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(error)))
                        : room;
  return false;
}

QDate DayOfName(const QString& name, const QString& prefix) {
  static const QRegularExpression kName(QStringLiteral("^(.+)-(\\d{4}-\\d{2}-\\d{2})\\.log(\\.gz)?$"));
  const QRegularExpressionMatch m = kName.match(name);
  // A name of another prefix or shape, such as a `.gz.part` left by Compress, gives an invalid day
  // and is skipped.
  if (!m.hasMatch() || m.captured(1) != prefix) return {};
  return QDate::fromString(m.captured(2), Qt::ISODate);
}

}  // namespace

DayLog::DayLog(QString folder, QString prefix, int keep_days, qsizetype queue_limit)
    : folder_(std::move(folder)), prefix_(std::move(prefix)), keep_days_(keep_days), queue_limit_(queue_limit),
      writer_(&AppendToFile) {
  if (enabled()) thread_ = std::thread([this] { Run(); });
}

DayLog::~DayLog() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so Run cannot miss the wake; Append drops every line from here on, while
    // Run still writes what waits.
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

QString DayLog::PathOf(const QDate& day) const {
  return QDir(folder_).filePath(QStringLiteral("%1-%2.log").arg(prefix_, day.toString(Qt::ISODate)));
}

void DayLog::SetWriterForTest(Writer writer) {
  std::lock_guard lock(mutex_);
  writer_ = std::move(writer);
}

void DayLog::Append(const QDate& day, QByteArray line) {
  if (!enabled()) return;
  line += '\n';
  {
    std::lock_guard lock(mutex_);
    // A refused line gets no ticket, so Flush never waits for it; e.g. with the limit less 10
    // bytes waiting, an 11-byte line is dropped.
    if (stopping_ || queued_bytes_ + line.size() > queue_limit_) {
      ++drops_.lines;
      drops_.bytes += line.size();
      if (drops_.why.isEmpty()) drops_.why = QStringLiteral("the disk did not keep up");
      return;
    }
    queued_bytes_ += line.size();
    queue_.push_back(Item{day, std::move(line), ++appended_});
  }
  wake_.notify_one();
}

void DayLog::Tidy(const QDate& today) {
  if (!enabled()) return;
  {
    std::lock_guard lock(mutex_);
    // The empty line marks a tidy request; its ticket makes Flush wait for it too.
    queue_.push_back(Item{today, {}, ++appended_});
  }
  wake_.notify_one();
}

void DayLog::Flush() {
  if (!enabled()) return;
  std::unique_lock lock(mutex_);
  const qint64 target = appended_;
  // Waits for the last ticket handed out so far; lines appended after the call are not waited for.
  done_.wait(lock, [&] { return finished_ >= target || !thread_.joinable(); });
}

DayLog::Drops DayLog::dropped() const {
  std::lock_guard lock(mutex_);
  return drops_;
}

void DayLog::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, all written
    // One write for the lines of one day that wait: a line each would cost a system call each.
    const QDate day = queue_.front().day;
    const bool tidy = queue_.front().line.isEmpty();
    QByteArray bytes;
    qint64 lines = 0;
    qint64 last = 0;
    // Takes same-day lines until another day or a tidy request comes; a tidy request is taken
    // alone.
    while (!queue_.empty() && queue_.front().day == day && queue_.front().line.isEmpty() == tidy) {
      bytes += queue_.front().line;
      last = queue_.front().ticket;
      ++lines;
      queue_.pop_front();
      if (tidy) break;
    }
    // The bytes leave the count before the slow write, so Append may queue more meanwhile.
    queued_bytes_ -= bytes.size();
    lock.unlock();
    // The first batch of a day not yet tidied tidies first, so when a new day comes the earlier
    // plain file is compressed before the new one is written.
    if (tidy || tidied_ < day) TidyNow(day);
    if (!tidy) Write(day, bytes, lines);
    lock.lock();
    finished_ = last;
    done_.notify_all();
  }
}

void DayLog::Write(const QDate& day, const QByteArray& bytes, qint64 lines) {
  Writer writer;
  {
    std::lock_guard lock(mutex_);
    writer = writer_;
  }
  QString why;
  if (!QDir().mkpath(folder_)) {
    why = QStringLiteral("the folder %1 cannot be made").arg(QDir::toNativeSeparators(folder_));
  } else if (writer(PathOf(day), bytes, &why)) {
    return;
  }
  std::lock_guard lock(mutex_);
  drops_.lines += lines;
  drops_.bytes += bytes.size();
  drops_.why = why;
}

void DayLog::TidyNow(const QDate& today) {
  tidied_ = today;
  // keep_days counts today: with 3, files of today and the two days before stay and older ones go.
  const QDate oldest_kept = today.addDays(1 - keep_days_);
  const QDir dir(folder_);
  for (const QString& name : dir.entryList({prefix_ + QStringLiteral("-*.log*")}, QDir::Files)) {
    const QDate day = DayOfName(name, prefix_);
    if (!day.isValid()) continue;
    const QString path = dir.filePath(name);
    if (day < oldest_kept) {
      QFile::remove(path);
    } else if (day < today && name.endsWith(QLatin1String(".log"))) {
      Compress(path);  // a day that cannot be compressed stays as it is, readable
    }
  }
}

QString DayLog::Compress(const QString& path) {
  QFile plain(path);
  if (!plain.open(QIODevice::ReadOnly)) return plain.errorString();
  const QString target = path + QStringLiteral(".gz");
  const QString partial = target + QStringLiteral(".part");
  // Under a `.part` name, so no half-made archive bears the `.gz` name ReadDay opens.
  gzFile gz = gzopen(QFile::encodeName(partial).constData(), "wb");
  if (gz == nullptr) return QStringLiteral("%1 cannot be made").arg(QDir::toNativeSeparators(partial));
  bool written = true;
  while (written && !plain.atEnd()) {
    const QByteArray chunk = plain.read(1 << 16);
    written = !chunk.isEmpty() && gzwrite(gz, chunk.constData(), static_cast<unsigned>(chunk.size())) == chunk.size();
  }
  written = gzclose(gz) == Z_OK && written;
  QString why = written ? SyncFile(partial) : QStringLiteral("%1 cannot be written").arg(QDir::toNativeSeparators(partial));
  if (why.isEmpty() && !QFile::rename(partial, target)) why = QStringLiteral("%1 cannot be named").arg(target);
  if (!why.isEmpty()) {
    QFile::remove(partial);
    return why;
  }
  SyncFolderOf(target);
  plain.close();
  // The plain file goes only once the archive is synced and named, so a power cut leaves a whole
  // copy of the day.
  QFile::remove(path);
  return {};
}

QByteArray DayLog::ReadDay(const QString& folder, const QString& prefix, const QDate& day) {
  const QString path = QDir(folder).filePath(QStringLiteral("%1-%2.log").arg(prefix, day.toString(Qt::ISODate)));
  QFile plain(path);
  // The plain file wins; the archive is read only when it cannot be opened, and empty text comes
  // when neither can.
  if (plain.open(QIODevice::ReadOnly)) return plain.readAll();
  QByteArray text;
  gzFile gz = gzopen(QFile::encodeName(path + QStringLiteral(".gz")).constData(), "rb");
  if (gz == nullptr) return text;
  char buffer[1 << 15];
  for (int n = gzread(gz, buffer, sizeof buffer); n > 0; n = gzread(gz, buffer, sizeof buffer)) text.append(buffer, n);
  gzclose(gz);
  return text;
}

}  // namespace cal
