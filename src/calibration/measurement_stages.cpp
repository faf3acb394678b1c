#include "calibration/measurement_stages.h"

#include "calibration/wizard.h"

namespace cal {

using Picture = WizardState::Picture;

void MeasurementStages::ClearAsFound(TestTable& table, int index) {
  // Each run of a stage measures its table as found afresh, or not at all.
  const TestTable& as_left = index == 0 ? c_.voltage_table : c_.current_table;
  table.CopySettings(as_left.rows());
  c_.wizard.as_found_measured[index] = false;
}

void MeasurementStages::VoltageStage() {
  WizardState& w = c_.wizard;
  const double t0 = c_.waiter.Now();
  c_.voltage_table.set_pass(false);
  w.visible[0] = true;
  w.Show(1, Picture::kInProgress);
  w.visible[2] = false;
  c_.Changed();
  c_.BeginStageWork();
  ClearAsFound(c_.as_found_voltage, 0);
  // As found: before the walk changes the unit (with "Only read" the verification is that).
  if (w.as_found && !w.only_read && !c_.step_failed()) verification_.VerifyAsFound(Tables::kVoltage);
  if (!w.only_read && !c_.step_failed()) recalibration_.RecalibrateVoltage();
  verification_.VerifyVoltage();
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
  w.Show(2, Picture::kInProgress);
  c_.Changed();
  c_.BeginStageWork();
  ClearAsFound(c_.as_found_current, 1);
  if (w.as_found && !w.only_read && !c_.step_failed()) verification_.VerifyAsFound(Tables::kCurrent);
  if (!w.only_read && !c_.step_failed()) recalibration_.RecalibrateCurrent();
  verification_.VerifyCurrent();
  w.result_unprinted = true;  // its test points live only in the tables until printed
  c_.RestOutput();  // no amperes into the shorted terminals while the verdict is shown
  c_.StoreStageTime(UnitRecords::StageTime::kCurrent, t0);

  DialogChoice choice = DialogChoice::kClosed;
  if (!c_.step_failed()) {
    if (w.recal_done && !c_.records.SaveUnitRow(c_.UnitRow())) c_.RecordsFailed();
    w.dialog_choice = DialogChoice::kPrint;
    choice = c_.ui.ShowResultDialog(w.result_shown);
    w.dialog_choice = choice;
    if (choice == DialogChoice::kPrint) c_.print_report();
    if (choice == DialogChoice::kRestart) {
      w.visible = {false, false, false};
      w.back_enabled = false;
    }
  }
  w.recal_done = false;
  if (!w.fail_text.isEmpty()) c_.ui.ShowMessage(w.fail_text);
  w.main_action = WizardState::MainAction::kNext;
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
