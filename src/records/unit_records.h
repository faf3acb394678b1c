#pragma once

#include <QDate>
#include <QDateTime>
#include <functional>
#include <QString>
#include <optional>
#include <vector>

#include "records/outbox.h"
#include "records/records_file.h"
#include "records/records_queries.h"

namespace cal {

// The units' records: one SNs row per unit (its header, rating, stage times and verdict)
// and its REPORT rows once printed. Every save is one transaction, with its copy queued
// for the central records in the same one.
class UnitRecords {
 public:
  UnitRecords(RecordsFile& file, Outbox& outbox) : file_(file), outbox_(outbox) {}

  using ReportRow = RecordsQueries::ReportRow;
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
    friend bool operator==(const UnitRow&, const UnitRow&) = default;
  };
  enum class StageTime { kDefine, kVoltage, kCurrent };  // CTimeD, CTimeV, CTimeC

  const QString& error() const { return file_.error(); }
  // Waits, as a save would, until the file may be written; empty then, otherwise why not.
  QString AwaitWritable() { return file_.AwaitWritable(); }

  // The client model stored for the first unit row with this serial number; nothing when
  // no row matches, its client model is null, or the look-up failed.
  std::optional<QString> ClientModelOf(const QString& serial);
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
  // Its extras (references, results as found) are kept beside them; what a save leaves
  // out is stored as not kept. The save is also added to the history (report_history.h).
  bool SaveUnitReport(const UnitRow& unit, bool pass, const std::vector<ReportRow>& rows,
                      const RecordsQueries::ReportExtras& extras = {});
  // The tester of the last unit printed at this station (kept by every report save, table
  // StationMemory); nothing before the first, or when the file could not say.
  std::optional<QString> LastTester();

  // The wall clock a report save's time in the history is read from (tests set it).
  void set_clock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

  // TTime of the unit's row; nothing when there is none.
  std::optional<int> SaveCount(const QString& serial);

 private:
  bool WriteUnitRow(const UnitRow& row);
  // Keeps the tester as the one the next start offers; inside the report save's transaction.
  bool RememberTester(const QString& tester);
  bool WriteUnitReport(const UnitRow& unit, bool pass, const std::vector<ReportRow>& rows,
                       const RecordsQueries::ReportExtras& extras);
  // rowid of the first SNs row with this serial number; 0 when none, -1 on an error.
  qint64 FindUnit(const QString& serial);

  RecordsFile& file_;
  Outbox& outbox_;
  std::function<QDateTime()> clock_ = &QDateTime::currentDateTime;
};

}  // namespace cal
