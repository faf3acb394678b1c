#include "records/file_queries.h"

#include <algorithm>
#include <string>

#include "base/number_rules.h"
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

double ShownMinutes(double minutes) { return ReadNumber(FormatPattern(static_cast<float>(minutes), u"0.0")); }

namespace {

// The filter's units: ?1 and ?2 are the dates, ?3 the model, ?4 the tester. A range on the
// stored text keeps the date indexes usable: a date with a time part ("2026-03-07 10:12:00")
// sorts between its own day and the next. Open ends are "" and ":", which comes after '9':
// between them is every text that starts with a digit. The same range on the day's ten
// characters (it holds the same rows) lets a page walk the days' index in the list's order.
std::string StatisticsWhere(const RecordsQueries::StatisticsFilter& filter, bool by_day) {
  std::string where = " FROM \"SNs\" WHERE \"DateP31\" >= ?1 AND \"DateP31\" < ?2";
  if (by_day) where += " AND substr(\"DateP31\", 1, 10) >= ?1 AND substr(\"DateP31\", 1, 10) < ?2";
  if (filter.client_model) where += " AND \"ModelClt\" = ?3";
  if (filter.tester) where += " AND \"TestByP31\" = ?4";
  return where;
}

QStringList StatisticsParameters(const RecordsQueries::StatisticsFilter& filter) {
  const QString from = filter.from.isValid() ? filter.from.toString(Qt::ISODate) : QString();
  QString after = filter.to.isValid() ? filter.to.addDays(1).toString(Qt::ISODate) : QString();
  if (after.isEmpty()) after = QStringLiteral(":");
  return {from, after, filter.client_model.value_or(QString()), filter.tester.value_or(QString())};
}

}  // namespace

std::optional<std::vector<FileQueries::StatisticsRow>> FileQueries::Statistics(
    const StatisticsFilter& filter) {
  // The result as found where it was kept (pass: every table measured passed).
  const bool as_found = file_.HasTable("AsFound");
  std::string sql =
      std::string("SELECT \"SN\", \"DateP31\", \"TestByP31\", \"CTimeD\", \"CTimeV\", \"CTimeC\", "
                  "nonzero(\"Pass\"), \"TTime\", ") +
      (as_found ? "(SELECT CASE WHEN a.\"VoltagePass\" IS NULL AND a.\"CurrentPass\" IS NULL THEN NULL "
                  "WHEN CAST(coalesce(a.\"VoltagePass\", -1) AS REAL) <> 0 AND "
                  "CAST(coalesce(a.\"CurrentPass\", -1) AS REAL) <> 0 THEN 1 ELSE 0 END "
                  "FROM \"AsFound\" a WHERE a.\"SN\" = \"SNs\".\"SN\")"
                : "NULL") +
      ", rowid" + StatisticsWhere(filter, true);
  // After the page before: its last row's day (read back from the row when its date is no
  // calendar date), serial number and row.
  if (filter.after) {
    sql += filter.after->date.isValid()
               ? " AND (substr(\"DateP31\", 1, 10), \"SN\", rowid) > (?5, ?6, CAST(?7 AS INTEGER))"
               : " AND (substr(\"DateP31\", 1, 10), \"SN\", rowid) > ((SELECT substr(\"DateP31\", 1, 10) FROM "
                 "\"SNs\" WHERE rowid = CAST(?7 AS INTEGER)), ?6, CAST(?7 AS INTEGER))";
  }
  sql += " ORDER BY substr(\"DateP31\", 1, 10), \"SN\", rowid";
  if (filter.limit > 0) sql += " LIMIT " + std::to_string(filter.limit);
  QStringList parameters = StatisticsParameters(filter);
  // The page's first day bounds the walk of the index: the engine does not start it at the
  // row the comparison names, so a late page would step over every row before it.
  const QString after_day = filter.after ? filter.after->date.toString(Qt::ISODate) : QString();
  if (!after_day.isEmpty() && after_day > parameters[0]) parameters[0] = after_day;
  if (filter.after) {
    parameters << filter.after->date.toString(Qt::ISODate) << filter.after->serial << QString::number(filter.after->position);
  }
  std::vector<StatisticsRow> rows;
  const bool read = file_.ReadRows("Reading the statistics", sql.c_str(), parameters, [&](const RecordsFile::Statement& row) {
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
    r.pass = row.Int(6) != 0;
    r.times = row.Int(7);
    if (!row.IsNull(8)) r.as_found = row.Int(8) != 0;
    r.position = row.Int64(9);
  });
  if (!read) return std::nullopt;
  return rows;
}

std::optional<RecordsQueries::StatisticsTotals> FileQueries::StatisticsSummary(const StatisticsFilter& filter) {
  // The rules of UnitStatistics::Totals, applied by the engine to each row in turn (the
  // functions are the station's own code): no row of a ten-year range reaches the window.
  const std::string sql = "SELECT count(*), total(m), max(coalesce(m, 0)), min(m), total(p) FROM (SELECT "
                          "shown_minutes(\"CTimeD\" + \"CTimeV\" + \"CTimeC\") AS m, nonzero(\"Pass\") AS p" +
                          StatisticsWhere(filter, false) + ")";
  std::optional<StatisticsTotals> totals;
  const bool read = file_.ReadRows("Reading the statistics", sql.c_str(), StatisticsParameters(filter),
                             [&](const RecordsFile::Statement& row) {
                               StatisticsTotals& t = totals.emplace();
                               t.units = row.Int64(0);
                               t.sum = row.Double(1);
                               t.max = std::max(0.0, row.Double(2));
                               if (!row.IsNull(3)) t.min = row.Double(3);
                               t.passed = row.Int64(4);
                             });
  if (!read || !totals) return std::nullopt;
  return totals;
}

std::optional<std::vector<FileQueries::ReferenceUse>> FileQueries::VerifiedWith(const ReferenceFilter& filter) {
  constexpr const char* kWhat = "Finding the units verified with the reference";
  if (!file_.IsOpen()) {
    file_.Refused(kWhat);
    return std::nullopt;
  }
  std::vector<ReferenceUse> uses;
  if (!file_.HasTable("ReportHistory")) return uses;  // no report saved since it was made
  // The reference's index, from the first day's start to the end of the last.
  const std::string sql =
      std::string("SELECT \"SN\", \"SavedAt\", \"Pass\", \"AsFoundPass\", \"TestedBy\", \"ModelClt\", \"MaxV\", "
                  "\"MaxC\", \"MeterMaker\", \"MeterModel\", \"MeterSerial\", \"MeterCalDue\", \"ShuntId\", "
                  "\"ShuntCalDue\", \"DecisionRule\", \"ReportNumber\", \"Migrated\" FROM \"ReportHistory\" WHERE ") +
      (filter.reference == Reference::kMeter ? "\"MeterSerial\"" : "\"ShuntId\"") +
      " = ?1 AND \"SavedAt\" >= ?2 AND \"SavedAt\" < ?3 ORDER BY \"SavedAt\" DESC, \"Id\" DESC";
  const QString from = filter.from.isValid() ? filter.from.toString(Qt::ISODate) : QString();
  const QString to = filter.to.isValid() ? filter.to.addDays(1).toString(Qt::ISODate) : QStringLiteral(":");
  const bool read = file_.ReadRows(kWhat, sql.c_str(), {filter.id.trimmed(), from, to}, [&](const RecordsFile::Statement& row) {
    ReferenceUse& u = uses.emplace_back();
    u.serial = row.Text(0);
    u.saved_at = row.Text(1);
    u.pass = PassFromText(row.Text(2)).value_or(false);
    u.as_found = PassFromText(row.Text(3));
    QString* texts[] = {&u.tester, &u.client_model, &u.max_volts, &u.max_amps, &u.meter_maker, &u.meter_model, &u.meter_serial};
    for (int i = 0; i < 7; ++i) *texts[i] = row.Text(4 + i);
    u.meter_due = QDate::fromString(row.Text(11), Qt::ISODate);
    u.shunt_id = row.Text(12);
    u.shunt_due = QDate::fromString(row.Text(13), Qt::ISODate);
    u.decision_rule = row.Text(14);
    u.report_number = row.Text(15);
    u.migrated = row.Int(16) != 0;
  });
  if (!read) return std::nullopt;
  return uses;
}

}  // namespace cal
