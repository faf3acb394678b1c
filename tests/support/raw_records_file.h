#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct sqlite3;

namespace cal::test {

// The records file opened with the engine directly, as another tool would: tests read what
// the station stored, or change the file behind its back.
class RawRecordsFile {
 public:
  explicit RawRecordsFile(const QString& path, const char* key = "wkwk");
  ~RawRecordsFile();
  RawRecordsFile(const RawRecordsFile&) = delete;
  RawRecordsFile& operator=(const RawRecordsFile&) = delete;

  // Every row a statement gives, its columns joined by '|' ("NULL" for null); a single
  // "error: <the engine's text>" row when the engine refused it.
  QStringList Rows(const QByteArray& sql);
  // One column of those rows, joined by commas (or the error row).
  QString Column(const QByteArray& sql, int column = 0);

 private:
  QStringList Run(const QByteArray& sql, int column);  // column -1: all of them

  sqlite3* db_ = nullptr;
};

}  // namespace cal::test
