/*
 * Keeps ReportHistory, a table that rows are only added to. AddReportHistory makes the table once
 * with its indexes, seeding it for older files from UnitReferences joined to SNs.
 * WriteReportHistory first calls AddReportHistory, then inserts one row per save. The history
 * keeps eight of ReferenceRecord's columns, named in kReferenceColumns and mapped by name to their
 * positions in the record's texts. Save times are written through HistoryTime so that their text
 * carries the offset.
 */
#include "records/report_history.h"

#include <QStringList>
#include <array>

#include "records/report_extras.h"

namespace cal {

namespace {

constexpr const char* kWhat = "Keeping the report save in the history";

// The references a recall asks for, by their names in ReferenceRecord::kColumns.
constexpr std::array<const char*, 8> kReferenceColumns = {"MeterMaker", "MeterModel", "MeterSerial", "MeterCalDue",
                                                          "ShuntId",    "ShuntCalDue", "DecisionRule", "ReportNumber"};

// The serial numbers of units and references are compared ignoring letter case, as the
// units' own rows do.
constexpr const char* kCreate =
    "CREATE TABLE \"ReportHistory\" (\"Id\" INTEGER PRIMARY KEY, \"SN\" TEXT NOT NULL COLLATE NOCASE, "
    "\"SavedAt\" TEXT NOT NULL, \"TestDate\" TEXT, \"Pass\" TEXT, \"AsFoundPass\" TEXT, \"TestedBy\" TEXT, "
    "\"ModelClt\" TEXT, \"MaxV\" TEXT, \"MaxC\" TEXT, \"MeterMaker\" TEXT, \"MeterModel\" TEXT, "
    "\"MeterSerial\" TEXT COLLATE NOCASE, \"MeterCalDue\" TEXT, \"ShuntId\" TEXT COLLATE NOCASE, "
    "\"ShuntCalDue\" TEXT, \"DecisionRule\" TEXT, \"ReportNumber\" TEXT, \"Migrated\" INTEGER NOT NULL DEFAULT 0)";
// Each index is ordered by a reference's serial and then the save time, matching a recall of one
// meter or shunt over a span of dates.
constexpr const char* kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS \"ReportHistory_Meter\" ON \"ReportHistory\"(\"MeterSerial\", \"SavedAt\")",
    "CREATE INDEX IF NOT EXISTS \"ReportHistory_Shunt\" ON \"ReportHistory\"(\"ShuntId\", \"SavedAt\")",
};

// A linear search by name; it returns -1 when the name is not among kColumns.
int ReferenceIndex(const char* name) {
  for (int i = 0; i < ReferenceRecord::kCount; ++i) {
    if (QLatin1String(ReferenceRecord::kColumns[i]) == QLatin1String(name)) return i;
  }
  return -1;
}

QString ReferenceNames() {
  QStringList names;
  for (const char* column : kReferenceColumns) names << QStringLiteral("\"%1\"").arg(QLatin1String(column));
  return names.join(QStringLiteral(", "));
}

// One row a unit that kept its references, with what its own rows say of its last save.
bool Seed(RecordsFile& file) {
  // Without UnitReferences there is nothing to seed, and the history starts empty.
  if (!file.HasTable("UnitReferences")) return true;
  QStringList references;
  for (const char* column : kReferenceColumns) {
    // A column an older station's table lacks is kept as not known.
    references << (file.HasColumn("UnitReferences", column) ? QStringLiteral("r.\"%1\"").arg(QLatin1String(column))
                                                             : QStringLiteral("NULL"));
  }
  // NULL when both flags are NULL; otherwise '-1' only when neither flag is zero, with a missing
  // flag taken as -1. So '-1' with NULL gives '-1', and '0' with NULL gives '0'.
  const QString as_found =
      file.HasTable("AsFound")
          ? QStringLiteral("(SELECT CASE WHEN a.\"VoltagePass\" IS NULL AND a.\"CurrentPass\" IS NULL THEN NULL "
                           "WHEN CAST(coalesce(a.\"VoltagePass\", -1) AS REAL) <> 0 AND "
                           "CAST(coalesce(a.\"CurrentPass\", -1) AS REAL) <> 0 THEN '-1' ELSE '0' END "
                           "FROM \"AsFound\" a WHERE a.\"SN\" = r.\"SN\" LIMIT 1)")
          : QStringLiteral("NULL");
  // SavedAt takes DateQA, else DateP31, else '' because the column is NOT NULL. Each
  // UnitReferences row joins the first SNs row with its SN, so units without an SNs row get no
  // history row. Migrated is set to 1.
  const QByteArray sql =
      QStringLiteral(
          "INSERT INTO \"ReportHistory\" (\"SN\", \"SavedAt\", \"TestDate\", \"Pass\", \"AsFoundPass\", \"TestedBy\", "
          "\"ModelClt\", \"MaxV\", \"MaxC\", %1, \"Migrated\") "
          "SELECT s.\"SN\", coalesce(s.\"DateQA\", s.\"DateP31\", ''), s.\"DateP31\", s.\"Pass\", %2, "
          "coalesce(s.\"TestByQA\", s.\"TestByP31\"), s.\"ModelClt\", s.\"MaxV\", s.\"MaxC\", %3, 1 "
          "FROM \"UnitReferences\" r JOIN \"SNs\" s ON s.rowid = "
          "(SELECT rowid FROM \"SNs\" WHERE \"SN\" = r.\"SN\" ORDER BY rowid LIMIT 1) ORDER BY r.rowid")
          .arg(ReferenceNames(), as_found, references.join(QStringLiteral(", ")))
          .toUtf8();
  return file.Exec(sql.constData());
}

}  // namespace

QString HistoryTime(const QDateTime& time) {
  // The time keeps its own offset but now carries it explicitly, so the ISO text ends in that
  // offset.
  return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

bool AddReportHistory(RecordsFile& file) {
  constexpr const char* kAdding = "Adding the history of report saves";
  if (!file.IsOpen()) return file.Refused(kAdding);
  const bool made = file.HasTable("ReportHistory");
  // Seeding happens only when the table is created, so a later open does not seed again.
  if (!made && (!file.Exec(kCreate) || !Seed(file))) return file.Refused(kAdding);
  // Run on every call; IF NOT EXISTS lets them run again on a table that already has them.
  for (const char* sql : kIndexes) {
    if (!file.Exec(sql)) return file.Refused(kAdding);
  }
  return true;
}

bool WriteReportHistory(RecordsFile& file, const ReportSave& save) {
  if (!AddReportHistory(file)) return false;
  const QByteArray sql =
      QStringLiteral("INSERT INTO \"ReportHistory\" (\"SN\", \"SavedAt\", \"TestDate\", \"Pass\", \"AsFoundPass\", "
                     "\"TestedBy\", \"ModelClt\", \"MaxV\", \"MaxC\", %1) VALUES (?1, ?2, "
                     "(SELECT \"DateP31\" FROM \"SNs\" WHERE \"SN\" = ?1 ORDER BY rowid LIMIT 1), "
                     "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)")
          .arg(ReferenceNames())
          .toUtf8();
  RecordsFile::Statement insert(file, sql.constData());
  if (!insert.ok()) return file.Refused(kWhat);
  std::optional<bool> as_found;
  // Set only when the as-found was measured, with a missing flag counting as a pass: voltage true
  // and current unset give true.
  if (save.extras != nullptr && save.extras->as_found && save.extras->as_found->measured()) {
    as_found = save.extras->as_found->voltage_pass.value_or(true) && save.extras->as_found->current_pass.value_or(true);
  }
  // Bound to ?1 through ?8 in this order.
  const QString texts[] = {save.serial,    HistoryTime(save.saved_at), PassText(save.pass), PassText(as_found),
                           save.tester,    save.client_model,          save.max_volts,      save.max_amps};
  for (int i = 0; i < 8; ++i) insert.BindText(i + 1, texts[i]);
  // Without references, ?9 to ?16 stay unbound, and SQLite stores NULL for them.
  if (save.extras != nullptr && save.extras->references) {
    const auto references = save.extras->references->Texts();
    for (size_t i = 0; i < kReferenceColumns.size(); ++i) {
      // ReferenceIndex maps each history column to its position in the record's Texts().
      insert.BindText(static_cast<int>(i) + 9, references[ReferenceIndex(kReferenceColumns[i])]);
    }
  }
  // A kDone step gives true; otherwise the result is Refused's.
  return insert.Next() == RecordsFile::Step::kDone || file.Refused(kWhat);
}

}  // namespace cal
