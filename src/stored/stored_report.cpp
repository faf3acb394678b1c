/*
 * Builds the report data for a stored unit without the window: the header fields come from the
 * stored row, each table is rebuilt and judged in a scratch TestTable, and an as-found part is
 * added only when the row kept one.
 */
#include "stored/stored_report.h"

#include "base/number_rules.h"
#include "config/calibration_ini.h"
#include "stored/unit_browser.h"

namespace cal {

ReportData StoredUnitReport(const RecordsQueries::StoredUnitAndRows& unit, const std::array<float, 8>& limits,
                            const QDate& today) {
  const RecordsQueries::StoredUnit& row = *unit.row;
  ReportData data;
  data.client_model = row.client_model;
  data.equipment = row.equipment;
  data.ambient = row.ambient;
  data.tester = row.tester_qa;
  data.serial = row.serial;
  data.unit_pass = row.pass;
  // A row without a valid test date prints today as its test date.
  data.test_date = row.date_qa.isValid() ? row.date_qa : today;
  data.print_date = today;
  data.spots = static_cast<int>(unit.report.size());
  // An empty MaxV gives a rated voltage of 0, and the model is then chosen from that value.
  data.rated_voltage = row.max_volts.isEmpty() ? 0.0f : static_cast<float>(ReadNumber(row.max_volts));
  data.model = &StoredUnitModel(data.rated_voltage);
  data.references = row.extras.references;

  const TestTable::Limits v_limits{limits[kVLimitOutDn], limits[kVLimitOutUp]};
  const TestTable::Limits c_limits{limits[kCLimitOutDn], limits[kCLimitOutUp]};
  // Each call builds a fresh table of the kind asked for, judges it with the voltage limits for
  // voltage tables and the current limits otherwise, and returns its rows; the name passed on
  // differs for the as-found tables.
  auto judged = [&](TestTable::Kind kind, const std::vector<RecordsQueries::ReportRow>& rows, const char* name) {
    TestTable table(kind);
    table.ShowStored(UnitBrowser::TableRows(rows, kind), kind == TestTable::Kind::kVoltage ? v_limits : c_limits,
                     UnitBrowser::TableFigures(row.extras, QLatin1String(name), rows));
    return table.rows();
  };
  data.volts = judged(TestTable::Kind::kVoltage, unit.report, "V");
  data.amps = judged(TestTable::Kind::kCurrent, unit.report, "C");
  if (const auto& found = row.extras.as_found) {
    data.as_found.emplace();
    data.as_found->volts = judged(TestTable::Kind::kVoltage, found->rows, "FV");
    data.as_found->amps = judged(TestTable::Kind::kCurrent, found->rows, "FC");
    // The as-found verdicts are copied as stored, not taken from the tables just judged.
    data.as_found->voltage_pass = found->voltage_pass;
    data.as_found->current_pass = found->current_pass;
    data.as_found->notes = found->notes;
  }
  return data;
}

}  // namespace cal
