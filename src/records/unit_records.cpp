/*
 * Keeps one SNs row per unit and its REPORT rows. Each public save runs its steps inside
 * file_.Saving as a callback returning bool. A false from any step, usually through file_.Refused,
 * ends that callback, and the unit's copy is queued with outbox_ only after the writes before it
 * succeeded. FindUnit is the look-up every method shares: the oldest row (lowest rowid) with the
 * serial number, 0 when there is none and -1 on an error. Duplicate serial numbers therefore
 * always resolve to that first row. WriteUnitRow and WriteUnitReport are called only from inside a
 * Saving callback.
 */
#include "records/unit_records.h"

#include "base/logging.h"
#include "records/report_extras.h"
#include "records/report_history.h"

namespace cal {

namespace {

// Binds a unit's columns to ?1 (SN) to ?8 (the date) as the SNs statements number them.
void BindUnit(RecordsFile::Statement& statement, const UnitRecords::UnitRow& row) {
  // The order here is the parameter order ?1 to ?8 that every SNs statement in this file uses; the
  // date goes in as ISO text.
  const QString texts[] = {
      row.serial,    row.client_model, row.max_volts, row.max_amps,
      row.equipment, row.ambient,      row.tester,    row.date.toString(Qt::ISODate)};
  // Statement parameters are numbered from 1, so text i goes to ?(i + 1).
  for (int i = 0; i < 8; ++i) statement.BindText(i + 1, texts[i]);
}

}  // namespace

std::optional<QString> UnitRecords::ClientModelOf(const QString& serial) {
  // A closed file gives nothing and logs no warning; only a statement that cannot be prepared is
  // logged.
  if (!file_.IsOpen()) return std::nullopt;
  // ORDER BY rowid LIMIT 1 picks the same row FindUnit would pick when a serial number is stored
  // more than once.
  RecordsFile::Statement query(
      file_, "SELECT \"ModelClt\" FROM \"SNs\" WHERE \"SN\" = ?1 ORDER BY rowid LIMIT 1");
  if (!query.ok()) {
    qCWarning(lcRecords) << "client-model look-up failed:" << file_.EngineError();
    return std::nullopt;
  }
  query.Bind(1, serial);
  // No row, a null column and a failed step all give nothing, so the caller cannot tell them
  // apart.
  if (query.Next() != RecordsFile::Step::kRow || query.IsNull(0)) {
    return std::nullopt;
  }
  return query.Text(0);
}

qint64 UnitRecords::FindUnit(const QString& serial) {
  // -1 rather than 0 keeps "the file failed" apart from "no such unit".
  if (!file_.IsOpen()) return -1;
  RecordsFile::Statement find(file_,
                              "SELECT rowid FROM \"SNs\" WHERE \"SN\" = ?1 ORDER BY rowid LIMIT 1");
  if (!find.ok()) return -1;
  find.Bind(1, serial);
  const RecordsFile::Step step = find.Next();
  if (step == RecordsFile::Step::kRow) return find.Int64(0);
  // kDone without a row means no match, giving 0; any other step result is an error, giving -1.
  return step == RecordsFile::Step::kDone ? 0 : -1;
}

bool UnitRecords::SaveUnitRow(const UnitRow& row) {
  return file_.Saving("Saving the unit", [&] {
    // The look-up runs after the write, so a row that was just inserted is found with its new
    // rowid. The && skips queueing when the write failed.
    return WriteUnitRow(row) && outbox_.QueueUnit(FindUnit(row.serial), false);
  });
}

bool UnitRecords::WriteUnitRow(const UnitRow& row) {
  // The look-up decides between inserting a new row (0) and updating the existing one (> 0).
  const qint64 rowid = FindUnit(row.serial);
  if (rowid < 0) return file_.Refused("Looking up the unit");
  // An insert starts TTime at 1. An update adds 1, with coalesce turning a null count into 0 first
  // and min capping it: null becomes 1, 5 becomes 6, and 32767 stays 32767.
  RecordsFile::Statement save(
      file_, rowid == 0 ? "INSERT INTO \"SNs\" (\"SN\", \"ModelClt\", \"MaxV\", \"MaxC\", "
                          "\"TEquipment\", \"AmbientTemp\", \"TestByP31\", \"DateP31\", \"TTime\") "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1)"
                        : "UPDATE \"SNs\" SET \"SN\" = ?1, \"ModelClt\" = ?2, \"MaxV\" = ?3, "
                          "\"MaxC\" = ?4, \"TEquipment\" = ?5, \"AmbientTemp\" = ?6, "
                          "\"TestByP31\" = ?7, \"DateP31\" = ?8, "
                          "\"TTime\" = min(coalesce(\"TTime\", 0) + 1, 32767) WHERE rowid = ?9");
  if (!save.ok()) return file_.Refused("Saving the unit");
  BindUnit(save, row);
  // Only the UPDATE has a ?9; the INSERT takes just the eight bound by BindUnit.
  if (rowid > 0) save.Bind(9, rowid);
  // Refused runs only when the step did not finish, and its result becomes the method's result.
  return save.Next() == RecordsFile::Step::kDone || file_.Refused("Saving the unit");
}

bool UnitRecords::StoreStageTime(const QString& serial, const UnitRow& missing_row, StageTime stage,
                                 float minutes) {
  return file_.Saving("Storing the stage time", [&] {
    // When no row exists, missing_row is written first. A look-up error (-1) skips that write and
    // is reported by the second look-up below.
    if (FindUnit(serial) == 0 && !WriteUnitRow(missing_row)) return false;
    // Looked up again because the write above may just have created the row.
    const qint64 rowid = FindUnit(serial);
    if (rowid <= 0) return file_.Refused("Looking up the unit");
    // Indexed by StageTime's underlying value: kDefine 0 to CTimeD, kVoltage 1 to CTimeV, kCurrent
    // 2 to CTimeC. The order must follow the enum.
    static constexpr const char* kUpdates[] = {
        "UPDATE \"SNs\" SET \"CTimeD\" = ?1 WHERE rowid = ?2",
        "UPDATE \"SNs\" SET \"CTimeV\" = ?1 WHERE rowid = ?2",
        "UPDATE \"SNs\" SET \"CTimeC\" = ?1 WHERE rowid = ?2",
    };
    RecordsFile::Statement update(file_, kUpdates[static_cast<int>(stage)]);
    if (!update.ok()) return file_.Refused("Storing the stage time");
    update.Bind(1, static_cast<double>(minutes));
    update.Bind(2, rowid);
    // The copy is queued only once the update has finished.
    return (update.Next() == RecordsFile::Step::kDone || file_.Refused("Storing the stage time")) &&
           outbox_.QueueUnit(rowid, false);
  });
}

bool UnitRecords::UpdateClientModel(const QString& serial, const QString& client_model) {
  return file_.Saving("Updating the client model", [&] {
    const qint64 rowid = FindUnit(serial);
    if (rowid < 0) return file_.Refused("Looking up the unit");
    // A serial number without a row succeeds with nothing written and nothing queued.
    if (rowid == 0) return true;
    // IS NOT compares nulls as values, so a null stored model is still replaced, while an equal
    // one changes no row.
    RecordsFile::Statement update(file_,
                                  "UPDATE \"SNs\" SET \"ModelClt\" = ?1 WHERE rowid = ?2 AND "
                                  "\"ModelClt\" IS NOT ?1");
    if (!update.ok()) return file_.Refused("Updating the client model");
    update.BindText(1, client_model);
    update.Bind(2, rowid);
    if (update.Next() != RecordsFile::Step::kDone)
      return file_.Refused("Updating the client model");
    // No changed row means the model was already the same, so there is nothing new to queue.
    return file_.Changes() == 0 || outbox_.QueueUnit(rowid, false);
  });
}

bool UnitRecords::SaveUnitReport(const UnitRow& unit, bool pass, const std::vector<ReportRow>& rows,
                                 const RecordsQueries::ReportExtras& extras) {
  return file_.Saving("Saving the report", [&] { return WriteUnitReport(unit, pass, rows, extras); });
}

bool UnitRecords::WriteUnitReport(const UnitRow& unit, bool pass, const std::vector<ReportRow>& rows,
                                  const RecordsQueries::ReportExtras& extras) {
  const qint64 rowid = FindUnit(unit.serial);
  if (rowid < 0) return file_.Refused("Looking up the unit");
  // The verdict is stored as text: "-1" for a pass, "0" for a failure.
  const QString verdict = pass ? QStringLiteral("-1") : QStringLiteral("0");
  // An insert fills both the P31 and the QA columns from ?7 and ?8. An update sets only TestByQA
  // and DateQA, leaving SN, TestByP31 and DateP31 as they were.
  RecordsFile::Statement save(
      file_,
      rowid == 0
          ? "INSERT INTO \"SNs\" (\"SN\", \"ModelClt\", \"MaxV\", \"MaxC\", "
            "\"TEquipment\", \"AmbientTemp\", \"TestByP31\", \"DateP31\", \"DateQA\", "
            "\"Pass\", \"TTime\") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8, ?9, 1)"
          : "UPDATE \"SNs\" SET \"ModelClt\" = ?2, \"MaxV\" = ?3, \"MaxC\" = ?4, "
            "\"TEquipment\" = ?5, \"AmbientTemp\" = ?6, \"TestByQA\" = ?7, "
            "\"DateQA\" = ?8, \"Pass\" = ?9, \"TTime\" = min(coalesce(\"TTime\", 0) + 1, 32767) "
            "WHERE rowid = ?10");
  if (!save.ok()) return file_.Refused("Saving the unit");
  BindUnit(save, unit);  // an update keeps the stored SN: its ?1 goes unused
  save.BindText(9, verdict);
  if (rowid > 0) save.Bind(10, rowid);
  if (save.Next() != RecordsFile::Step::kDone) return file_.Refused("Saving the unit");
  // FindUnit ran before the insert, so a new row's rowid comes from the engine instead.
  const qint64 unit_rowid = rowid > 0 ? rowid : file_.LastInsertRowid();

  // All REPORT rows of the serial number are dropped and rewritten; an empty rows vector leaves
  // the unit without any.
  RecordsFile::Statement drop(file_, "DELETE FROM \"REPORT\" WHERE \"SN\" = ?1");
  if (!drop.ok()) return file_.Refused("Replacing the report rows");
  drop.BindText(1, unit.serial);
  if (drop.Next() != RecordsFile::Step::kDone) return file_.Refused("Replacing the report rows");
  // VALUES is positional, so the columns must come in the table's own order: SN, then step and the
  // three voltage and three current cells.
  RecordsFile::Statement insert(file_,
                                "INSERT INTO \"REPORT\" VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!insert.ok()) return file_.Refused("Saving the report rows");
  for (const ReportRow& row : rows) {
    insert.BindText(1, unit.serial);
    const QString* columns[] = {&row.step,      &row.setting_v, &row.display_v, &row.output_v,
                                &row.setting_c, &row.display_c, &row.output_c};
    for (int i = 0; i < 7; ++i) insert.BindText(i + 2, *columns[i]);
    if (insert.Next() != RecordsFile::Step::kDone) return file_.Refused("Saving the report rows");
    // Reset lets the one prepared statement run again for the next row; each pass rebinds all
    // eight parameters.
    insert.Reset();
  }
  // The history time comes from clock_, not from unit.date, so tests can fix it.
  const ReportSave history{unit.serial,    clock_(),       pass, unit.tester, unit.client_model,
                           unit.max_volts, unit.max_amps, &extras};
  // Each step runs only if the one before it succeeded. This is the only place where QueueUnit
  // gets true.
  return WriteReportExtras(file_, unit.serial, extras) && WriteReportHistory(file_, history) &&
         RememberTester(unit.tester) && outbox_.QueueUnit(unit_rowid, true);
}

bool UnitRecords::RememberTester(const QString& tester) {
  // The table is created on first use. Key is not unique, so the old TestedBy row is deleted first
  // to keep a single one.
  if (!file_.Exec("CREATE TABLE IF NOT EXISTS \"StationMemory\" (\"Key\" TEXT NOT NULL, \"Value\" TEXT)") ||
      !file_.Exec("DELETE FROM \"StationMemory\" WHERE \"Key\" = 'TestedBy'")) {
    return file_.Refused("Remembering the tester");
  }
  RecordsFile::Statement keep(file_, "INSERT INTO \"StationMemory\" VALUES ('TestedBy', ?1)");
  if (!keep.ok()) return file_.Refused("Remembering the tester");
  keep.BindText(1, tester);
  return keep.Next() == RecordsFile::Step::kDone || file_.Refused("Remembering the tester");
}

std::optional<QString> UnitRecords::LastTester() {
  // Checking for the table first means a file that never saw a report save gives nothing, without
  // running a failing query.
  if (!file_.IsOpen() || !file_.HasTable("StationMemory")) return std::nullopt;
  RecordsFile::Statement query(file_, "SELECT \"Value\" FROM \"StationMemory\" WHERE \"Key\" = 'TestedBy'");
  if (!query.ok() || query.Next() != RecordsFile::Step::kRow || query.IsNull(0)) return std::nullopt;
  return query.Text(0);
}

std::optional<int> UnitRecords::SaveCount(const QString& serial) {
  const qint64 rowid = FindUnit(serial);
  // Both "no row" (0) and a look-up error (-1) give nothing.
  if (rowid <= 0) return std::nullopt;
  RecordsFile::Statement query(file_, "SELECT \"TTime\" FROM \"SNs\" WHERE rowid = ?1");
  query.Bind(1, rowid);
  if (!query.ok() || query.Next() != RecordsFile::Step::kRow) return std::nullopt;
  return query.Int(0);
}

}  // namespace cal
