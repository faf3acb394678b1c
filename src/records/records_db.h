#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>
#include <vector>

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

  // What a unit-record save writes into the unit's SNs row (empty texts are stored as null).
  struct UnitRow {
    QString serial;
    QString client_model;
    QString max_volts;
    QString max_amps;
    QString equipment;
    QString ambient;
    QString tester;
    QDate date;
  };
  enum class StageTime { kDefine, kVoltage, kCurrent };  // CTimeD, CTimeV, CTimeC

  // Creates the unit's row (TTime 1) or refreshes the first one with its serial number
  // (TTime + 1). False when the engine refused it; error() says why.
  bool SaveUnitRow(const UnitRow& row);
  // Stores a stage's duration in minutes in the first row with this serial number; when
  // there is none, a unit-record save of `missing_row` comes first.
  bool StoreStageTime(const QString& serial, const UnitRow& missing_row, StageTime stage,
                      float minutes);
  // Sets the client model of the unit's row when it differs (a unit without a row has
  // nothing to update); false only when the engine refused, error() says why.
  bool UpdateClientModel(const QString& serial, const QString& client_model);
  // One test point of a unit's report: the texts of the voltage and current table rows.
  struct ReportRow {
    QString step, setting_v, display_v, output_v, setting_c, display_c, output_c;
  };
  // Stores a printed unit: its SNs row created (TTime 1, DateP31 and DateQA today) or
  // updated (TestByQA, DateQA, TTime + 1) and its REPORT rows replaced, all in one
  // transaction: on a failure nothing changes. Empty cells are stored as null.
  bool SaveUnitReport(const UnitRow& unit, bool pass, const std::vector<ReportRow>& rows);

  // TTime of the unit's row; nothing when there is none.
  std::optional<int> SaveCount(const QString& serial);

  // One address of the supply's EEPROM: its four bytes as nibble-character pairs.
  struct EepromRow {
    int address = 0;
    std::array<QString, 4> cells;
    friend bool operator==(const EepromRow&, const EepromRow&) = default;
  };
  // TB1, the station's copy of the EEPROM, ordered by address; nothing on an engine error.
  std::optional<std::vector<EepromRow>> ReadEepromCopy();
  // Stores the rows whose cells differ from TB1's, in one transaction (all or nothing).
  bool UpdateEepromCopy(const std::vector<EepromRow>& rows);
  // Keeps the EEPROM as read from a unit before the station writes it, so a wrong write can
  // be undone (table EepromBackup, made at the first backup).
  bool SaveEepromBackup(const QString& serial, const QDateTime& taken, const std::vector<EepromRow>& rows);
  // The times of a unit's backups (ISO text), newest first.
  QStringList EepromBackupTimes(const QString& serial);
  std::optional<std::vector<EepromRow>> EepromBackup(const QString& serial, const QString& taken);

 private:
  bool Exec(const char* sql);
  // Runs body inside one transaction; on its failure (error() set) everything rolls back.
  bool InTransaction(const char* what, const std::function<bool()>& body);
  std::optional<std::vector<EepromRow>> ReadEepromRows(const char* sql, const QString& serial,
                                                       const QString& taken);
  // rowid of the first SNs row with this serial number; 0 when none, -1 on an error.
  qint64 FindUnit(const QString& serial);
  bool Refused(const char* what);
  bool Fail(const QString& what, QString cause = {});
  QString CreateSchema();  // the cause of a failure, empty on success

  sqlite3* db_ = nullptr;
  QString path_;
  QString error_;
};

}  // namespace cal
