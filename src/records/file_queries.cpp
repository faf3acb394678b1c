#include "records/file_queries.h"

#include <string>

#include "records/report_extras.h"

namespace cal {

namespace {

// The stored text read as a number; nothing for NULL and for anything that is no number.
std::optional<double> Number(const RecordsFile::Statement& row, int column) {
  switch (row.KindOf(column)) {
    case RecordsFile::Statement::Kind::kNull:
      return std::nullopt;
    case RecordsFile::Statement::Kind::kNumber:
      return row.Double(column);
    case RecordsFile::Statement::Kind::kText:
      break;
  }
  bool ok = false;
  const double value = row.Text(column).toDouble(&ok);
  return ok ? std::optional<double>(value) : std::nullopt;
}

// The calendar date of a stored date: "2026-03-07" alone or followed by a time part.
QDate CalendarDate(const RecordsFile::Statement& row, int column) {
  const QByteArray text = row.Bytes(column);
  if (text.size() < 10 || (text.size() > 10 && text[10] != ' ' && text[10] != 'T')) return {};
  auto digits = [&text](int from, int count) {
    int value = 0;
    for (int i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  if (text[4] != '-' || text[7] != '-') return {};
  const int year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  if (year < 0 || month < 0 || day < 0) return {};
  return QDate(year, month, day);  // invalid for a month or day out of range
}

}  // namespace

std::optional<QStringList> FileQueries::StoredSerials(const SerialPage& page) {
  // A walk of the SN index from the page's start (the SN collation), stopped once the page
  // is full: its cost follows the page, not the file. Each unit is probed once in REPORT's
  // SN index. Of a unit's rows only the first counts (the one the station reads and
  // updates): spellings that differ only in letter case are one unit, spelled as that row
  // does. (upper() folds ASCII letters, as the SN collation does.)
  auto refused = [this] {
    file_.Refused("Listing the stored units");
    return std::nullopt;
  };
  if (!file_.IsOpen()) return refused();
  RecordsFile::Statement units(file_,
                               "SELECT \"SN\" FROM \"SNs\" WHERE \"SN\" > ?1 AND instr(upper(\"SN\"), upper(?2)) > 0 "
                               "ORDER BY \"SN\", rowid");
  RecordsFile::Statement probe(file_, "SELECT 1 FROM \"REPORT\" WHERE \"SN\" = ?1 LIMIT 1");
  if (!units.ok() || !probe.ok()) return refused();
  units.Bind(1, page.after);  // '' is before every serial number (none is empty)
  units.Bind(2, page.contains);
  using Step = RecordsFile::Step;
  QStringList serials;
  QByteArray previous;
  Step step = Step::kRow;
  while ((page.limit <= 0 || serials.size() < page.limit) && (step = units.Next()) == Step::kRow) {
    const QByteArray serial = units.Bytes(0);
    if (!previous.isNull() && RecordsFile::CompareNoCase(previous, serial) == 0) continue;  // a later row of the unit
    previous = serial;
    probe.Reset();
    probe.Bind(1, serial);
    const Step found = probe.Next();
    if (found == Step::kError) return refused();
    if (found == Step::kRow) serials << QString::fromUtf8(serial);
  }
  if (step == Step::kError) return refused();
  return serials;
}

std::optional<std::optional<FileQueries::StoredUnit>> FileQueries::StoredUnitRow(
    const QString& serial) {
  std::optional<StoredUnit> unit;
  if (!file_.ReadRows(
          "Loading the unit",
          "SELECT \"SN\", \"ModelClt\", \"MaxV\", \"MaxC\", \"TEquipment\", \"AmbientTemp\", "
          "\"TestByQA\", \"Pass\", \"DateQA\" FROM \"SNs\" WHERE \"SN\" = ?1 ORDER BY rowid LIMIT "
          "1",
          {serial}, [&](const RecordsFile::Statement& row) {
            unit.emplace();
            QString* texts[] = {&unit->serial,   &unit->client_model, &unit->max_volts,
                                &unit->max_amps, &unit->equipment,    &unit->ambient,
                                &unit->tester_qa};
            for (int i = 0; i < 7; ++i) *texts[i] = row.Text(i);
            unit->pass = Number(row, 7) == -1.0;
            unit->date_qa = CalendarDate(row, 8);
          })) {
    return std::nullopt;
  }
  if (unit) {
    std::optional<ReportExtras> extras = ReadReportExtras(file_, unit->serial);
    if (!extras) return std::nullopt;
    unit->extras = std::move(*extras);
  }
  return unit;
}

std::optional<std::vector<FileQueries::ReportRow>> FileQueries::StoredReportRows(
    const QString& serial) {
  std::vector<ReportRow> rows;
  if (!file_.ReadRows(
          "Loading the unit's report rows",
          "SELECT \"Step\", \"SV\", \"DV\", \"OV\", \"SC\", \"DC\", \"OC\" FROM \"REPORT\" "
          "WHERE \"SN\" = ?1 ORDER BY CAST(\"Step\" AS REAL), \"Step\", rowid",
          {serial}, [&](const RecordsFile::Statement& row) {
            rows.push_back({row.Text(0), row.Text(1), row.Text(2), row.Text(3), row.Text(4),
                            row.Text(5), row.Text(6)});
          })) {
    return std::nullopt;
  }
  return rows;
}

std::optional<QStringList> FileQueries::DistinctTexts(const char* what, const char* sql) {
  QStringList texts;
  if (!file_.ReadRows(what, sql, {},
                      [&](const RecordsFile::Statement& row) { texts << row.Text(0); }))
    return std::nullopt;
  return texts;
}

// The distinct values of a column, ascending: a hop from each value to the next in the
// column's index, so a ten-year file costs a few look-ups per value, not a walk of every row.
#define CAL_DISTINCT(column)                                                                       \
  "WITH RECURSIVE d(v) AS (SELECT (SELECT \"" column "\" FROM \"SNs\" WHERE \"" column            \
  "\" IS NOT NULL ORDER BY \"" column "\" LIMIT 1) UNION ALL SELECT (SELECT \"" column "\" FROM "    \
  "\"SNs\" WHERE \"" column "\" > d.v ORDER BY \"" column "\" LIMIT 1) FROM d WHERE d.v IS NOT NULL) " \
  "SELECT v FROM d WHERE v IS NOT NULL"

std::optional<QStringList> FileQueries::ClientModels() {
  return DistinctTexts("Listing the client models", CAL_DISTINCT("ModelClt"));
}

std::optional<QStringList> FileQueries::Testers() {
  return DistinctTexts("Listing the testers", CAL_DISTINCT("TestByP31"));
}

#undef CAL_DISTINCT

std::optional<std::vector<FileQueries::StatisticsRow>> FileQueries::Statistics(
    const StatisticsFilter& filter) {
  // A range on the stored text keeps the date indexes usable: a date with a time part
  // ("2026-03-07 10:12:00") sorts between its own day and the next. Open ends are "" and
  // ":", which comes after '9': between them is every text that starts with a digit.
  const QString from = filter.from.isValid() ? filter.from.toString(Qt::ISODate) : QString();
  QString after = filter.to.isValid() ? filter.to.addDays(1).toString(Qt::ISODate) : QString();
  if (after.isEmpty()) after = QStringLiteral(":");
  // The result as found where it was kept (pass: every table measured passed).
  const bool as_found = file_.HasTable("AsFound");
  std::string sql =
      std::string("SELECT \"SN\", \"DateP31\", \"TestByP31\", \"CTimeD\", \"CTimeV\", \"CTimeC\", \"Pass\", "
                  "\"TTime\", ") +
      (as_found ? "(SELECT CASE WHEN a.\"VoltagePass\" IS NULL AND a.\"CurrentPass\" IS NULL THEN NULL "
                  "WHEN CAST(coalesce(a.\"VoltagePass\", -1) AS REAL) <> 0 AND "
                  "CAST(coalesce(a.\"CurrentPass\", -1) AS REAL) <> 0 THEN 1 ELSE 0 END "
                  "FROM \"AsFound\" a WHERE a.\"SN\" = \"SNs\".\"SN\")"
                : "NULL") +
      " FROM \"SNs\" WHERE \"DateP31\" >= ?1 AND \"DateP31\" < ?2";
  if (filter.client_model) sql += " AND \"ModelClt\" = ?3";
  if (filter.tester) sql += " AND \"TestByP31\" = ?4";
  sql += " ORDER BY substr(\"DateP31\", 1, 10), \"SN\"";
  std::vector<StatisticsRow> rows;
  const QStringList parameters = {from, after, filter.client_model.value_or(QString()),
                                  filter.tester.value_or(QString())};
  if (!file_.ReadRows("Reading the statistics", sql.c_str(), parameters,
                      [&](const RecordsFile::Statement& row) {
                        StatisticsRow& r = rows.emplace_back();
                        r.serial = row.Text(0);
                        r.date = CalendarDate(row, 1);
                        r.tester = row.Text(2);
                        bool timed = true;
                        double minutes = 0.0;
                        for (int i = 3; i < 6; ++i) {
                          timed = timed && !row.IsNull(i);
                          minutes += row.Double(i);
                        }
                        if (timed) r.minutes = minutes;
                        r.pass = Number(row, 6).value_or(0.0) != 0.0;
                        r.times = row.Int(7);
                        if (!row.IsNull(8)) r.as_found = row.Int(8) != 0;
                      })) {
    return std::nullopt;
  }
  return rows;
}

}  // namespace cal
