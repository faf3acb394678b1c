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
struct sqlite3_stmt;

namespace cal {

// The read-only queries of the unit browser and the statistics, answered by the station's
// own file or by the line's central server. An engine error (a closed database too) gives
// nothing and error() says what failed and why.
class RecordsQueries {
 public:
  // One test point of a unit's report: the texts of the voltage and current table rows.
  struct ReportRow {
    QString step, setting_v, display_v, output_v, setting_c, display_c, output_c;
  };
  // A stored unit's SNs row (the first row with the serial number) as the browser loads it.
  struct StoredUnit {
    QString serial, client_model, max_volts, max_amps, equipment, ambient, tester_qa;  // empty for NULL
    bool pass = false;  // the stored Pass is the number -1 (the True the report save writes)
    QDate date_qa;      // invalid when NULL or not a date
    QString station;    // the station that saved it; empty for the station's own file
  };
  // One unit of the statistics list.
  struct StatisticsRow {
    QString serial;
    QDate date;                     // DateP31
    QString tester;                 // TestByP31, empty for NULL
    std::optional<double> minutes;  // CTimeD + CTimeV + CTimeC; nothing when any of the three is NULL
    bool pass = false;              // Pass read as a number is non-zero ("-1" true; "0", NULL, non-numbers false)
    int times = 0;                  // TTime (0 for NULL)
    QString station = {};           // empty for the station's own file
  };
  struct StatisticsFilter {
    std::optional<QString> client_model;  // nothing: every model
    std::optional<QString> tester;        // nothing: every tester
    QDate from, to;                       // DateP31 between them by calendar date, both ends inclusive;
                                          // an invalid date leaves its end open
  };

  virtual ~RecordsQueries() = default;
  virtual const QString& error() const = 0;
  // The serial numbers that have report rows, each once, ascending.
  virtual std::optional<QStringList> StoredSerials() = 0;
  // Outer nullopt: engine error. Inner nullopt: no unit row with that serial number.
  virtual std::optional<std::optional<StoredUnit>> StoredUnitRow(const QString& serial) = 0;
  // The unit's report rows in numeric order of Step ("2" before "10"); NULL cells are empty texts.
  virtual std::optional<std::vector<ReportRow>> StoredReportRows(const QString& serial) = 0;
  // The distinct non-NULL client models (ModelClt) and testers (TestByP31), ascending.
  virtual std::optional<QStringList> ClientModels() = 0;
  virtual std::optional<QStringList> Testers() = 0;
  // The units first tested in the range, ordered by DateP31 (its calendar date) then SN.
  virtual std::optional<std::vector<StatisticsRow>> Statistics(const StatisticsFilter& filter) = 0;
};

// The station's records: an encrypted SQLCipher file with the tables TB1 (the supply's
// EEPROM copy), SNs (one row per unit) and REPORT (the units' test points). The only
// code that speaks SQL; every value is bound, never pasted into statement text.
class RecordsDb final : public RecordsQueries {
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
  // An existing file is checked whole before anything is written into it: a damaged one is
  // refused (damaged() tells), closed and left as it is. `progress` runs now and then
  // during that check.
  bool OpenOrCreate(const QString& path, const QString& password = QLatin1String(kPassword),
                    const std::function<void()>& progress = {});
  void Close();
  bool IsOpen() const { return db_ != nullptr; }
  const QString& error() const override { return error_; }
  // The last open found the file damaged.
  bool damaged() const { return damaged_; }
  // Writes a whole copy of the open records, under the same key, to a new file; `progress`
  // runs now and then meanwhile.
  bool ExportCopy(const QString& path, const std::function<void()>& progress = {});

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

  // The outbox of the line's central records. Once a file has one, every save also queues
  // a copy of what it wrote (the unit row, with its report rows after a report save, or an
  // EEPROM backup), in the same transaction as the save.
  // EnableOutbox makes the outbox and the file's random id when they are missing and, the
  // first time, queues every unit and EEPROM backup already stored.
  bool EnableOutbox();
  bool outbox_enabled() const { return outbox_; }
  // The id made once for this file: with an entry's id it names the entry on the server.
  const QString& file_id() const { return file_id_; }
  struct OutboxEntry {
    qint64 id = 0;       // never reused (AUTOINCREMENT)
    QByteArray payload;  // JSON: {"kind": "unit" | "report" | "eeprom", ...}
  };
  // The oldest entry; outer nullopt on an engine error, inner when the outbox is empty.
  std::optional<std::optional<OutboxEntry>> NextOutboxEntry();
  bool RemoveOutboxEntry(qint64 id);
  // Entries waiting; -1 on an engine error.
  int OutboxCount();
  // Runs after a save that queued an entry has been committed.
  void set_on_queued(std::function<void()> on_queued) { on_queued_ = std::move(on_queued); }

  // The browser's and the statistics panel's queries, on this file.
  std::optional<QStringList> StoredSerials() override;
  std::optional<std::optional<StoredUnit>> StoredUnitRow(const QString& serial) override;
  std::optional<std::vector<ReportRow>> StoredReportRows(const QString& serial) override;
  std::optional<QStringList> ClientModels() override;
  std::optional<QStringList> Testers() override;
  std::optional<std::vector<StatisticsRow>> Statistics(const StatisticsFilter& filter) override;

 private:
  bool Exec(const char* sql);
  // Runs body inside one transaction; on its failure (error() set) everything rolls back.
  bool InTransaction(const char* what, const std::function<bool()>& body);
  std::optional<std::vector<EepromRow>> ReadEepromRows(const char* sql, const QString& serial,
                                                       const QString& taken);
  bool WriteUnitRow(const UnitRow& row);
  bool WriteUnitReport(const UnitRow& unit, bool pass, const std::vector<ReportRow>& rows);
  bool HasTable(const char* name);
  // Queues the unit row `rowid` (with its report rows when `with_report`); true when there
  // is no outbox.
  bool QueueUnit(qint64 rowid, bool with_report);
  bool QueueEepromBackup(const QString& serial, const QString& taken);
  bool Queue(const QByteArray& payload);
  bool QueueHistory();
  // Notes whether the open file has an outbox, and its id.
  void ReadOutboxState();
  // The saves that queue: body in one transaction, the owner told after the commit.
  bool Saving(const char* what, const std::function<bool()>& body);
  // rowid of the first SNs row with this serial number; 0 when none, -1 on an error.
  qint64 FindUnit(const QString& serial);
  bool Refused(const char* what);
  bool Fail(const QString& what, QString cause = {});
  QString CreateSchema();  // the cause of a failure, empty on success
  void AddQueryIndexes();
  // Prepares sql, binds the texts to ?1, ?2, ... and hands every result row to `row`; false
  // (error() set, naming `what`) when the engine refused or the database is closed.
  bool ReadRows(const char* what, const char* sql, const QStringList& parameters,
                const std::function<void(sqlite3_stmt*)>& row);
  std::optional<QStringList> DistinctTexts(const char* what, const char* sql);

  sqlite3* db_ = nullptr;
  bool CheckWholeFile(const std::function<void()>& progress);

  QString path_;
  QByteArray key_;
  bool outbox_ = false;
  bool queued_ = false;  // the running transaction queued an entry
  QString file_id_;
  std::function<void()> on_queued_;
  bool damaged_ = false;
  QString error_;
};

}  // namespace cal
