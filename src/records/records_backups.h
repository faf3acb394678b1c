#pragma once

#include <QDate>
#include <functional>
#include <QString>
#include <QStringList>

namespace cal {

class RecordsFile;

// The daily copies of the records file under Backups/: Calibration-<yyyy-MM-dd>.dt, encrypted
// with the file's own key, one a day (a later start on the same day replaces that day's),
// the newest 30 kept (never the copy just made).
class RecordsBackups {
 public:
  static constexpr int kKept = 30;

  explicit RecordsBackups(QString folder) : folder_(std::move(folder)) {}

  // Copies the open, checked records into today's backup and drops the oldest beyond 30.
  // Empty on success, otherwise what went wrong (the records themselves are untouched).
  QString Take(RecordsFile& records, const QDate& today, const std::function<void()>& progress = {});
  // The backups, newest first (full paths).
  QStringList List() const;
  QString Newest() const {
    const QStringList all = List();
    return all.isEmpty() ? QString() : all.first();
  }

 private:
  QString folder_;
};

}  // namespace cal
