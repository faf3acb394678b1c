#include "stored/unit_browser.h"

namespace cal {

std::vector<std::array<QString, TestTable::kColumns>> UnitBrowser::TableRows(
    const std::vector<RecordsQueries::ReportRow>& report, TestTable::Kind kind) {
  const bool volts = kind == TestTable::Kind::kVoltage;
  std::vector<std::array<QString, TestTable::kColumns>> rows;
  rows.reserve(report.size());
  for (const RecordsQueries::ReportRow& r : report) {
    rows.push_back(volts ? std::array{r.step, r.setting_v, r.display_v, r.output_v}
                         : std::array{r.step, r.setting_c, r.display_c, r.output_c});
  }
  return rows;
}

void UnitBrowser::SetBrowsing(bool on) {
  browsing_ = on;
  shown_.reset();
  if (!on) {
    serials_.Clear();
    matches_.Clear();
  }
}

bool UnitBrowser::FillSerialList() {
  matches_.Clear();
  if (serials_.Fill({})) return true;
  error_ = serials_.error();
  return false;
}

bool UnitBrowser::MatchSerials(const QString& typed) {
  if (matches_.Fill(typed.trimmed())) return true;
  error_ = matches_.error();
  return false;
}

std::optional<UnitBrowser::Unit> UnitBrowser::Load(const QString& serial) {
  Unit unit;
  unit.serial = serial;
  std::optional<RecordsQueries::StoredUnitAndRows> stored = records_->LoadUnit(serial);
  if (!stored) {
    error_ = QStringLiteral("The unit %1 cannot be read from the records: %2").arg(serial, records_->error());
    return std::nullopt;
  }
  unit.row = std::move(stored->row);
  unit.report = std::move(stored->report);
  return unit;
}

}  // namespace cal
