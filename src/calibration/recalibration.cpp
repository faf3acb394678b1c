#include "calibration/recalibration.h"

#include <algorithm>

#include "base/number_rules.h"

namespace cal {

const std::array<CorrectionTable, 3> Recalibration::kVoltageTables = {{
    {59, 83, 0.8f, 0.2f, -46.6f, {{59, 1}, {83, 3}, {83, 4}}, 100},
    {59, 108, 0.8f, 0.2f, -46.6f, {{59, 1}, {108, 4}}, 200},
    {58, 95, 1.6f, 0.4f, -93.0f, {{58, 1}, {58, 2}, {95, 4}}, 152},
}};

const std::array<CorrectionTable, 3> Recalibration::kCurrentTables = {{
    {110, 141, 0.32f, 0.08f, -35.28f, {{110, 1}, {141, 2}, {141, 3}, {141, 4}}, 128},
    {110, 141, 0.16f, 0.04f, -17.64f, {{110, 1}, {141, 4}}, 128},
    {110, 131, 0.16f, 0.04f, -17.64f, {{110, 1}, {131, 3}, {131, 4}}, 88},
}};

bool CorrectionTable::IsEdge(int row, int cell) const {
  return std::any_of(edges.begin(), edges.end(),
                     [&](const CalCell& e) { return e.row == row && e.cell == cell; });
}

bool Recalibration::Walk(const CorrectionTable& table, bool current) {
  const int model = c_.connection.model_index();
  for (int row = table.first_row; row <= table.last_row; ++row) {
    for (int cell = 1; cell <= 4; ++cell) {
      loop_.cal_cell = {row, cell};
      QString& work = loop_.row_work[cell - 1];
      if (table.IsEdge(row, cell)) {
        work = QStringLiteral("00");
      } else if (!current && model == 2 && row == 95 && cell == 3) {
        // The 60 V model's last point is its rating, not 60.2 V.
        loop_.CalibratePoint(QStringLiteral("V") + SingleText(c_.connection.rated_voltage()));
        work = QStringLiteral("00");
      } else if (row == table.first_row || cell == 1) {
        const float set = table.SetValue(row, cell);
        loop_.CalibratePoint(current ? QStringLiteral("C") + FormatPattern(set, u"0.00")
                                     : QStringLiteral("V") + FormatPattern(set, u"0.0"));
        work = QStringLiteral("00");
      }
      if (c_.step_failed()) return false;
      c_.wizard.AdvanceProgress();
      c_.Changed();
    }
  }
  return true;
}

void Recalibration::RecalibrateVoltage() {
  if (!c_.RequireModel(kVoltageFailed)) return;
  WizardState& w = c_.wizard;
  w.recal_done = true;
  w.progress_value = 0;
  c_.commands.Send(kVolt, QStringLiteral("010"), 0.1f);
  c_.waiter.Delay(0.3f);
  c_.waiter.Delay(0.1f);
  if (!c_.OutputSettles(false, kVoltageFailed)) return;
  c_.status_prompt = c_.step_prompt[2];
  const CorrectionTable& table = kVoltageTables[c_.connection.model_index()];
  w.progress_max = c_.spots() + table.cells_walked;
  c_.Changed();
  if (!Walk(table, false)) return;
  if (!w.fail_text.isEmpty()) c_.ui.ShowMessage(w.fail_text);
  c_.waiter.Delay(0.1f);
  c_.commands.Send(kVolt, QStringLiteral("050"), 0.1f);
  c_.waiter.Delay(0.1f);
  c_.commands.Send(kCurr, QStringLiteral("010"), 0.1f);
  c_.waiter.Delay(0.1f);
}

void Recalibration::RecalibrateCurrent() {
  if (!c_.RequireModel(kCurrentFailed)) return;
  WizardState& w = c_.wizard;
  w.recal_done = true;
  w.progress_value = 0;
  c_.commands.Send(kVolt, QStringLiteral("050"), 0.1f);
  c_.waiter.Delay(0.2f);
  if (!c_.OutputSettles(true, kCurrentFailed)) return;
  c_.status_prompt = c_.step_prompt[4];
  const CorrectionTable& table = kCurrentTables[c_.connection.model_index()];
  w.progress_max = c_.spots() + table.cells_walked;
  c_.Changed();
  if (!Walk(table, true)) return;
  c_.waiter.Delay(0.1f);
  c_.commands.Send(kCurr, QStringLiteral("050"), 0.1f);
  c_.waiter.Delay(0.1f);
}

}  // namespace cal
