/*
 * Runs the wizard's voltage and current stages. Each stage may first measure its table as found,
 * then walks the correction table inside a BeginUnitWork/EndUnitWork bracket, verifies the output
 * with the meter and stores the stage time. MeasureAsFound and Walk share the unit-work state in
 * WizardState (the adjusted flags, as_found_measured and the notes), so a repeated run on the same
 * unit neither measures again nor undoes what an earlier run recorded. The current stage also
 * saves the unit row, shows the verdict dialog and, on Restart, prepares for a new unit.
 */
#include "calibration/measurement_stages.h"

#include "calibration/wizard.h"

namespace cal {

using Picture = WizardState::Picture;

QString MeasurementStages::MeasureAsFound(Tables table) {
  WizardState& w = c_.wizard;
  // Index 0 is the voltage table and 1 the current table, in the adjusted, as_found_measured and
  // as_found_notes arrays.
  const int i = table == Tables::kCurrent ? 1 : 0;
  const QString name = i == 1 ? QStringLiteral("current") : QStringLiteral("voltage");
  // (With "Only read" the verification is the measurement as found: its report says no
  // adjustment was made, unless a walk of this unit has already made one.)
  if (w.only_read && !c_.step_failed() && !w.unit_work.adjusted[i] && !w.as_found_measured[i]) {
    w.unit_work.as_found_notes[i] = WizardState::kNoAdjustment;
  }
  // With "As found" unticked, with "Only read", or after a failure, nothing is measured and the
  // status line gets nothing (an empty return).
  if (!w.as_found || w.only_read || c_.step_failed()) return {};
  QString said;
  if (w.as_found_measured[i]) {
    said = QStringLiteral("As found: the %1 table keeps its readings from before this unit's walk; it is not "
                          "measured again.").arg(name);
  } else if (w.unit_work.adjusted[i]) {
    w.unit_work.as_found_notes[i] = WizardState::kAlreadyAdjusted;
    said = QStringLiteral("As found: the %1 table is not measured: this unit's walk has already adjusted it.").arg(name);
  } else {
    // Measured afresh: a run stopped inside it leaves no readings behind.
    c_.ClearAsFound(i);
    // The note starts as what was written so far, and is dropped if the verification still leaves
    // the table unmeasured (for example after a Stop).
    w.unit_work.as_found_notes[i] = w.unit_work.WrittenSoFar();
    verification_.VerifyAsFound(table);
    if (!w.as_found_measured[i]) w.unit_work.as_found_notes[i].clear();
    // A fresh measurement adds nothing to the status line.
    return {};
  }
  c_.status_prompt = said;
  c_.Changed();
  return said;
}

void MeasurementStages::Walk(Tables table) {
  WizardState& w = c_.wizard;
  if (w.only_read || c_.step_failed()) return;
  // The generation is compared after EndUnitWork: any change means a write reached the unit.
  const uint64_t before = c_.connection.unit_generation();
  const bool current = table == Tables::kCurrent;
  const QString serial = c_.connection.unit_sn();
  // When the unit work is refused, the walk is skipped and the adjusted flag stays as it was.
  if (!c_.BeginUnitWork(current ? kCurrentFailed : kVoltageFailed,
                        {serial, serial, current ? QStringLiteral("the current stage") : QStringLiteral("the voltage stage"),
                         current ? QStringLiteral("walking its current correction table")
                                 : QStringLiteral("walking its voltage correction table"),
                         {}})) {
    return;
  }
  if (current) {
    recalibration_.RecalibrateCurrent();
  } else {
    recalibration_.RecalibrateVoltage();
  }
  c_.EndUnitWork();
  // A write sent may have been taken, whatever came back.
  if (c_.connection.unit_generation() != before) w.unit_work.adjusted[table == Tables::kCurrent ? 1 : 0] = true;
}

void MeasurementStages::VoltageStage() {
  WizardState& w = c_.wizard;
  const double t0 = c_.waiter.Now();
  // Reset so that the picture at the end reflects only this run's verification.
  c_.voltage_table.set_pass(false);
  w.visible[0] = true;
  w.StartStage(1);
  w.visible[2] = false;
  c_.Changed();
  c_.BeginStageWork();
  const QString as_found = MeasureAsFound(Tables::kVoltage);
  Walk(Tables::kVoltage);
  verification_.VerifyVoltage();
  // The indicator is still hidden without a Stop, so this stage is recorded as the failed one.
  if (!w.visible[1] && !w.stop_pressed) w.failed_stage = 1;
  // The note on the kept or skipped table is appended only when no failure text owns the status
  // line.
  if (!as_found.isEmpty() && w.fail_text.isEmpty()) c_.status_prompt += QStringLiteral("  ") + as_found;
  w.back_enabled = true;
  if (!w.fail_text.isEmpty()) w.progress_value = 0;
  w.main_action = WizardState::MainAction::kNext;
  c_.StoreStageTime(UnitRecords::StageTime::kVoltage, t0);
  w.picture[1] = c_.voltage_table.pass() ? Picture::kPass : Picture::kFail;
  w.progress_value = 0;
  c_.Changed();
}

void MeasurementStages::CurrentStage() {
  WizardState& w = c_.wizard;
  const double t0 = c_.waiter.Now();
  w.visible[0] = w.visible[1] = true;
  w.StartStage(2);
  c_.Changed();
  c_.BeginStageWork();
  const QString as_found = MeasureAsFound(Tables::kCurrent);
  Walk(Tables::kCurrent);
  verification_.VerifyCurrent();
  if (!w.visible[2] && !w.stop_pressed) w.failed_stage = 2;
  if (!as_found.isEmpty() && w.fail_text.isEmpty()) c_.status_prompt += QStringLiteral("  ") + as_found;
  w.result_unprinted = true;  // its test points live only in the tables until printed
  c_.RestOutput();  // no amperes into the shorted terminals while the verdict is shown
  c_.StoreStageTime(UnitRecords::StageTime::kCurrent, t0);

  DialogChoice choice = DialogChoice::kClosed;
  // After a failure, choice stays kClosed, so neither the row save nor the restart branch below
  // runs.
  if (!c_.step_failed()) {
    if (w.recal_done && !c_.records.SaveUnitRow(c_.UnitRow())) c_.RecordsFailed();
    w.dialog_choice = DialogChoice::kPrint;
    const QString verdict = QStringLiteral("verdict %1: unit %2").arg(w.unit_pass ? QStringLiteral("PASS") : QStringLiteral("FAIL"),
                                                                     c_.UnitSerial());
    c_.mark(verdict);
    qCInfo(lcCalibration).noquote() << verdict;
    choice = c_.ui.ShowResultDialog(w.result_shown);
    w.dialog_choice = choice;
    if (choice == DialogChoice::kPrint) c_.print_report();
    if (choice == DialogChoice::kRestart) {
      w.visible = {false, false, false};
      w.back_enabled = false;
    }
  }
  // Cleared on every path, so the next unit's row is saved only after its own recalibration.
  w.recal_done = false;
  if (!w.fail_text.isEmpty() && !w.failure_told) c_.ui.ShowMessage(w.fail_text);  // one failure, told once
  w.main_action = WizardState::MainAction::kNext;
  // A Restart after success starts a new unit. Otherwise Back stays enabled, and a stage that did
  // not fail offers kFulfill.
  if (choice == DialogChoice::kRestart && !c_.step_failed()) {
    c_.rebuild_tables();  // a new unit starts with empty tables
    c_.connection.ReadUnitSerial();
  } else {
    w.back_enabled = true;
    if (!c_.step_failed()) w.main_action = WizardState::MainAction::kFulfill;
  }
  c_.ui.FocusControl(Wizard::MainObjectName());
  w.progress_value = 0;
  c_.Changed();
}

}  // namespace cal
