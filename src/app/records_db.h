#pragma once

#include <QString>
#include <optional>

struct sqlite3;

namespace cal {

// The station's records: an encrypted SQLCipher file with the tables TB1 (the supply's
// EEPROM copy), SNs (one row per unit) and REPORT (the units' test points). The only
// code that speaks SQL; every value is bound, never pasted into statement text.
class RecordsDb {
 public:
  static constexpr const char* kFileName = "Calibration.dt";
  static constexpr const char* kPassword = "wkwk";
  static constexpr int kEepromRows = 160;

  RecordsDb() = default;
  RecordsDb(const RecordsDb&) = delete;
  RecordsDb& operator=(const RecordsDb&) = delete;
  ~RecordsDb();

  // Opens the file when it exists (never re-creating or overwriting it), otherwise creates
  // it with its three tables and the 160 seed rows of TB1. On failure returns false and
  // error() names the file and the cause.
  bool OpenOrCreate(const QString& path, const QString& password = QLatin1String(kPassword));
  void Close();
  bool IsOpen() const { return db_ != nullptr; }
  const QString& error() const { return error_; }

  // The client model stored for the first unit row with this serial number; nothing when
  // no row matches, its client model is null, or the look-up failed.
  std::optional<QString> ClientModelOf(const QString& serial);

 private:
  bool Exec(const char* sql);
  bool Fail(const QString& what, QString cause = {});
  QString CreateSchema();  // the cause of a failure, empty on success

  sqlite3* db_ = nullptr;
  QString path_;
  QString error_;
};

}  // namespace cal
