/*
 * Walks a model's voltage or current correction table cell by cell, sending chosen cells through
 * the calibration loop and advancing progress after each one. Each Recalibrate method checks for a
 * model, settles the output, sets the progress range and then calls Walk. A failure or Stop ends
 * the walk early and skips the closing supply commands.
 */
#include "calibration/recalibration.h"

#include "base/number_rules.h"

namespace cal {

bool Recalibration::Walk(const CorrectionTable& table, bool current) {
  for (int row = table.first_row; row <= table.last_row; ++row) {
    for (int cell = 1; cell <= 4; ++cell) {
      loop_.cal_cell = {row, cell};
      QString& work = loop_.row_work[cell - 1];
      // Edge cells and the rated point are marked "00"; a cell outside the first row and first
      // column keeps its work text untouched.
      if (table.IsEdge({row, cell})) {
        work = QStringLiteral("00");
      } else if (loop_.cal_cell == table.at_rating) {
        // The rated point is calibrated at the unit's rated voltage with a "V" prefix, in the
        // current table as well.
        loop_.CalibratePoint(QStringLiteral("V") + SingleText(c_.connection.rated_voltage()));
        work = QStringLiteral("00");
      } else if (row == table.first_row || cell == 1) {
        const float set = table.SetValue(row, cell);
        // A set value of 2.5 goes out as "C2.50" on the current table and as "V2.5" on the voltage
        // table.
        loop_.CalibratePoint(current ? QStringLiteral("C") + FormatPattern(set, u"0.00")
                                     : QStringLiteral("V") + FormatPattern(set, u"0.0"));
        work = QStringLiteral("00");
      }
      // Progress advances once per visited cell, skipped cells included.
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
  const CorrectionTable& table = c_.connection.model()->voltage;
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
  const CorrectionTable& table = c_.connection.model()->current;
  w.progress_max = c_.spots() + table.cells_walked;
  c_.Changed();
  if (!Walk(table, true)) return;
  c_.waiter.Delay(0.1f);
  c_.commands.Send(kCurr, QStringLiteral("050"), 0.1f);
  c_.waiter.Delay(0.1f);
}

}  // namespace cal
