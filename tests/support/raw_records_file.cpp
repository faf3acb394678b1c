/*
 * Reads and changes the encrypted records file through SQLCipher directly, without the station's
 * code. The constructor opens the file and applies the key; Rows and Column both go through Run,
 * which prepares one statement, steps through its rows and turns every value into text.
 */
#include "support/raw_records_file.h"

#include <sqlcipher/sqlite3.h>

#include <QFile>
#include <cstring>

namespace cal::test {

RawRecordsFile::RawRecordsFile(const QString& path, const char* key) {
  // Without SQLITE_OPEN_CREATE a missing file is not made, so statements on it end in the error
  // row.
  sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, SQLITE_OPEN_READWRITE, nullptr);
  // The key is set before any statement, so the first read can decrypt the pages.
  sqlite3_key(db_, key, static_cast<int>(std::strlen(key)));
}

RawRecordsFile::~RawRecordsFile() { sqlite3_close(db_); }

QStringList RawRecordsFile::Rows(const QByteArray& sql) { return Run(sql, -1); }

QString RawRecordsFile::Column(const QByteArray& sql, int column) { return Run(sql, column).join(u','); }

QStringList RawRecordsFile::Run(const QByteArray& sql, int column) {
  auto error = [this] { return QStringList{QStringLiteral("error: ") + QString::fromUtf8(sqlite3_errmsg(db_))}; };
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK) return error();
  // A null value becomes the text "NULL".
  auto text = [stmt](int i) {
    const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
    return value != nullptr ? QString::fromUtf8(value) : QStringLiteral("NULL");
  };
  QStringList rows;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (column >= 0) {
      rows << text(column);
      continue;
    }
    QStringList columns;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) columns << text(i);
    rows << columns.join(u'|');
  }
  // A failing step replaces the rows read so far with the single error row.
  if (rc != SQLITE_DONE) rows = error();
  sqlite3_finalize(stmt);
  return rows;
}

}  // namespace cal::test
