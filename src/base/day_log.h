#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace cal {

// A day's file of lines (`<prefix>-YYYY-MM-DD.log` in one folder) written by a thread of its
// own, so that no caller ever waits on the disk: a line that finds too much waiting (a slow
// disk) or no room (a full one) is dropped and counted, never the caller's work. Days before
// the newest are compressed (`.log.gz`) and days older than the ones kept are removed.
class DayLog {
 public:
  // How a batch of whole lines reaches the end of its file; tests stall or fail it. On a
  // failure it says why and leaves nothing of the batch in the file.
  using Writer = std::function<bool(const QString& path, const QByteArray& bytes, QString* why)>;

  // keep_days 0 writes nothing. queue_limit: bytes that may wait for the disk.
  DayLog(QString folder, QString prefix, int keep_days, qsizetype queue_limit = 8 << 20);
  ~DayLog();  // what waits is written, then the thread ends
  DayLog(const DayLog&) = delete;
  DayLog& operator=(const DayLog&) = delete;

  bool enabled() const { return keep_days_ > 0; }
  const QString& folder() const { return folder_; }
  QString PathOf(const QDate& day) const;

  // Hands one line (no line end) to the day's file. Never waits for the disk.
  void Append(const QDate& day, QByteArray line);
  // Compresses the days before `today` and removes those past keeping (at start, and by
  // itself whenever a line of a new day comes).
  void Tidy(const QDate& today);
  // Returns once every line appended before it is written or dropped: the trace view reads
  // the file after it, the end of the program waits for it.
  void Flush();

  // Lines dropped since the start, and the last reason the disk gave (empty while none).
  struct Drops {
    qint64 lines = 0;
    qint64 bytes = 0;
    QString why;
  };
  Drops dropped() const;

  void SetWriterForTest(Writer writer);

  // The plain text of a day's file, compressed or not; empty when there is none.
  static QByteArray ReadDay(const QString& folder, const QString& prefix, const QDate& day);
  // Compresses `path` into `path.gz` whole (synced, then renamed), then removes `path`.
  // Empty on success, otherwise why.
  static QString Compress(const QString& path);

 private:
  struct Item {
    QDate day;
    QByteArray line;  // empty: a tidy request for `day`
    qint64 ticket;
  };
  void Run();
  void Write(const QDate& day, const QByteArray& bytes, qint64 lines);
  void TidyNow(const QDate& today);

  const QString folder_;
  const QString prefix_;
  const int keep_days_;
  const qsizetype queue_limit_;
  Writer writer_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Item> queue_;
  qsizetype queued_bytes_ = 0;
  qint64 appended_ = 0;  // tickets handed out
  qint64 finished_ = 0;  // tickets written or dropped
  bool stopping_ = false;
  Drops drops_;
  QDate tidied_;  // writer's thread only
  std::thread thread_;
};

}  // namespace cal
