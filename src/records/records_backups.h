#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

namespace cal {

// The daily copies of the records file under Backups/: Calibration-<yyyy-MM-dd>.dt, encrypted
// with the file's own key, one a day (a later start on the same day replaces that day's),
// the newest 30 kept (never the copy just made).
class RecordsBackups {
 public:
  static constexpr int kKept = 30;

  explicit RecordsBackups(QString folder) : folder_(std::move(folder)) {}

  // A copy is made under a name of its own (the listing ignores it) and only put in place
  // once whole: today's earlier copy stays until then, and an unfinished one is never taken
  // for a backup. An empty file for a new copy; empty (and *why set) when none can be made.
  QString NewPartial(QString* why) const;
  // Puts a whole copy in place as today's and drops the oldest beyond 30. Empty on success,
  // otherwise what went wrong (the copy is removed).
  QString Publish(const QString& partial, const QDate& today) const;
  // Removes the copies a station ended before they were whole.
  void RemovePartials() const;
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
