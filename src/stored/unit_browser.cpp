/*
 * Turns stored report rows into table cells and stored uncertainty figures, and builds the figures
 * a report save keeps; these helpers are static and share only the guard labels. An instance
 * tracks browse mode, two serial lists (every stored serial, and the ones matching typed text) and
 * the unit shown, and loads one unit from the current records. Failures from the lists or the
 * records are copied into error_ for the caller to read.
 */
#include "stored/unit_browser.h"

namespace cal {

std::vector<std::array<QString, TestTable::kColumns>> UnitBrowser::TableRows(
    const std::vector<RecordsQueries::ReportRow>& report, TestTable::Kind kind) {
  const bool volts = kind == TestTable::Kind::kVoltage;
  std::vector<std::array<QString, TestTable::kColumns>> rows;
  rows.reserve(report.size());
  for (const RecordsQueries::ReportRow& r : report) {
    // Any kind other than kVoltage takes the current fields.
    rows.push_back(volts ? std::array{r.step, r.setting_v, r.display_v, r.output_v}
                         : std::array{r.step, r.setting_c, r.display_c, r.output_c});
  }
  return rows;
}

namespace {

// The text saved for each guard state; kNone has no entry, so its saved guard text stays empty.
constexpr std::array<std::pair<TestTable::Row::Guard, const char*>, 3> kGuardTexts = {
    {{TestTable::Row::Guard::kWithinU, "within U"},
     {TestTable::Row::Guard::kZoneEmpty, "no zone"},
     {TestTable::Row::Guard::kNoU, "no U"}}};

}  // namespace

std::optional<TestTable::StoredFigures> UnitBrowser::TableFigures(const RecordsQueries::ReportExtras& extras,
                                                                  const QString& table,
                                                                  const std::vector<RecordsQueries::ReportRow>& report) {
  // A report without references, or whose references kept no figures, gives none instead of an
  // empty set.
  if (!extras.references || !extras.references->FiguresKept()) return std::nullopt;
  // One slot per report row; a row whose step has no kept figure keeps its default value.
  TestTable::StoredFigures figures(report.size());
  for (const RecordsQueries::PointFigures& f : extras.figures) {
    // Entries of other tables, or missing either the expanded U or the TUR, are skipped.
    if (f.table != table || !f.expanded || !f.tur) continue;
    for (size_t i = 0; i < report.size(); ++i) {
      // Matched by step text rather than position: every row with that step gets the figure, and a
      // later figure for the same step overwrites an earlier one.
      if (report[i].step == f.step) figures[i] = PointUncertainty{*f.expanded, *f.tur};
    }
  }
  return figures;
}

std::vector<RecordsQueries::PointFigures> UnitBrowser::FiguresToSave(const TestTable::Rows& rows, const QString& table) {
  std::vector<RecordsQueries::PointFigures> figures;
  for (const TestTable::Row& row : rows.rows) {
    // Rows with neither a U nor a guard are not saved.
    if (!row.u && row.guard == TestTable::Row::Guard::kNone) continue;
    QString guard;
    for (const auto& [g, text] : kGuardTexts) {
      if (row.guard == g) guard = QLatin1String(text);
    }
    figures.push_back({table, row.text[TestTable::kStep],
                       row.u ? std::optional(row.u->expanded) : std::nullopt,
                       row.u ? std::optional(row.u->tur) : std::nullopt, row.Zone(rows.kind), guard});
  }
  return figures;
}

void UnitBrowser::SetBrowsing(bool on) {
  browsing_ = on;
  // Switching either way forgets the shown unit.
  shown_.reset();
  if (!on) {
    serials_.Clear();
    matches_.Clear();
  }
}

bool UnitBrowser::FillSerialList() {
  // Old completions are dropped before the full list refills; the empty text asks for every
  // serial.
  matches_.Clear();
  if (serials_.Fill({})) return true;
  error_ = serials_.error();
  return false;
}

bool UnitBrowser::MatchSerials(const QString& typed) {
  // Trimmed, so spaces typed around a serial still match.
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
