#include "base/day_log.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <condition_variable>
#include <mutex>

namespace cal {
namespace {

QStringList Names(const QString& folder) { return QDir(folder).entryList(QDir::Files, QDir::Name); }

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// Days before today are compressed (and read back as they were), days past keeping go, at a
// start (Tidy) and when the first line of a new day comes; other files are left alone.
TEST(DayLog, OlderDaysAreCompressedAndDaysPastKeepingRemoved) {
  QTemporaryDir dir;
  const QString logs = dir.path();
  const QDate today(2026, 3, 10);
  WriteFile(logs + "/trace-2026-01-29.log", "too old\n");    // 40 days before
  WriteFile(logs + "/trace-2026-02-08.log.gz", "");          // 30 days before: one past keeping
  WriteFile(logs + "/trace-2026-02-09.log", "kept\n");       // the oldest day kept
  WriteFile(logs + "/trace-2026-03-09.log", "yesterday\n");
  WriteFile(logs + "/station-2026-01-01.log", "another log's\n");
  WriteFile(logs + "/notes.txt", "the line's own\n");
  {
    DayLog log(logs, QStringLiteral("trace"), 30);
    log.Tidy(today);
    log.Append(today, "a line of today");
    log.Flush();
    EXPECT_EQ(Names(logs), (QStringList{"notes.txt", "station-2026-01-01.log", "trace-2026-02-09.log.gz",
                                        "trace-2026-03-09.log.gz", "trace-2026-03-10.log"}));
    EXPECT_EQ(DayLog::ReadDay(logs, "trace", QDate(2026, 2, 9)), "kept\n");
    EXPECT_EQ(DayLog::ReadDay(logs, "trace", QDate(2026, 3, 9)), "yesterday\n");
    // Past midnight: the day before is compressed by the first line of the new day.
    log.Append(today.addDays(1), "after midnight");
    log.Flush();
    EXPECT_TRUE(QFile::exists(logs + "/trace-2026-03-10.log.gz"));
    EXPECT_FALSE(QFile::exists(logs + "/trace-2026-03-10.log"));
    EXPECT_EQ(DayLog::ReadDay(logs, "trace", today), "a line of today\n");
    EXPECT_EQ(DayLog::ReadDay(logs, "trace", today.addDays(1)), "after midnight\n");
    EXPECT_FALSE(QFile::exists(logs + "/trace-2026-02-09.log.gz"));  // 30 days before the new day
  }
  // Switched off: nothing is written or tidied.
  DayLog off(logs, QStringLiteral("trace"), 0);
  off.Tidy(today.addDays(100));
  off.Append(today.addDays(100), "not kept");
  off.Flush();
  EXPECT_FALSE(off.enabled());
  EXPECT_TRUE(QFile::exists(logs + "/trace-2026-03-09.log.gz"));
  EXPECT_TRUE(DayLog::ReadDay(logs, "trace", today.addDays(100)).isEmpty());
}

// A disk that does not keep up or takes nothing never holds the one who appends: lines that
// find the queue full, or that the disk refuses, are dropped and counted with the reason; a
// refused batch leaves nothing in the file, and the lines after it are written once the disk
// takes them again.
TEST(DayLog, AStalledOrRefusingDiskDropsAndCountsLinesAndHoldsNoCaller) {
  QTemporaryDir dir;
  const QDate day(2026, 3, 10);
  DayLog log(dir.path(), QStringLiteral("trace"), 30, /*queue_limit=*/64);

  std::mutex mutex;
  std::condition_variable released_cv;
  bool stalled = true;
  bool refusing = false;
  int batches = 0;
  log.SetWriterForTest([&](const QString& path, const QByteArray& bytes, QString* why) {
    std::unique_lock lock(mutex);
    ++batches;
    released_cv.notify_all();
    released_cv.wait(lock, [&] { return !stalled; });
    if (refusing) {
      *why = QStringLiteral("the disk is full");
      return false;
    }
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size();
  });
  log.Append(day, "first");  // taken by the thread, which stalls on it
  {
    std::unique_lock lock(mutex);
    released_cv.wait(lock, [&] { return batches == 1; });
  }
  // The queue holds 64 bytes: of twenty lines of ten, six wait and fourteen are dropped, and
  // not one of the calls waited for the stalled disk.
  for (int i = 0; i < 20; ++i) log.Append(day, QByteArray::number(100000000 + i));
  DayLog::Drops drops = log.dropped();
  EXPECT_EQ(drops.lines, 14);
  EXPECT_EQ(drops.bytes, 140);
  EXPECT_EQ(drops.why, u"the disk did not keep up");
  {
    std::lock_guard lock(mutex);
    stalled = false;
    refusing = true;
  }
  released_cv.notify_all();
  log.Flush();
  drops = log.dropped();
  EXPECT_EQ(drops.lines, 14 + 7);  // "first" and the six that waited: refused
  EXPECT_EQ(drops.why, u"the disk is full");
  {
    std::lock_guard lock(mutex);
    refusing = false;
  }
  log.Append(day, "room again");
  log.Flush();
  EXPECT_EQ(DayLog::ReadDay(dir.path(), "trace", day), "room again\n");
  EXPECT_EQ(log.dropped().lines, 21);
}

}  // namespace
}  // namespace cal
