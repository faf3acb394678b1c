#include "calibration/wizard.h"

#include <QScopeGuard>

#include "base/logging.h"

namespace cal {

using Picture = WizardState::Picture;

QString WizardState::UnitWork::WrittenSoFar() const {
  const QString define = serial_written && basic_data_written ? QStringLiteral("serial number and basic data written")
                         : serial_written ? QStringLiteral("serial number written, basic data not all written")
                         : define_wrote   ? QStringLiteral("serial number partly written")
                                          : QStringLiteral("serial number and basic data as received");
  const QString tables = adjusted[0] && adjusted[1] ? QStringLiteral("correction tables adjusted")
                         : adjusted[0] ? QStringLiteral("voltage correction table adjusted, current as received")
                         : adjusted[1] ? QStringLiteral("current correction table adjusted, voltage as received")
                                       : QStringLiteral("correction tables as received");
  return define + QStringLiteral("; ") + tables;
}

void Wizard::OnBack() {
  WizardState& w = c_.wizard;
  if (c_.guard.busy()) return;
  w.fail_text.clear();
  w.failed_stage = -1;
  if (w.visible[2]) {
    w.visible[0] = w.visible[1] = true;
    c_.status_prompt = c_.step_prompt[4];
    w.back_enabled = true;
    c_.ui.FocusControl(BackObjectName());
  } else if (w.visible[1]) {
    w.visible[0] = true;
    w.visible[1] = false;
    c_.status_prompt = c_.step_prompt[2];
    w.back_enabled = true;
  } else {
    w.visible[0] = w.visible[1] = false;
    c_.status_prompt = c_.step_prompt[0];
    w.back_enabled = false;
  }
  w.visible[2] = false;
  w.main_action = WizardState::MainAction::kNext;
  c_.Changed();
}

void Wizard::OnMain() {
  using Action = WizardState::MainAction;
  const Action action = c_.wizard.main_action;
  // While a stage or another exchange is still running (a stopped stage unwinds through its
  // last exchanges) the button can only stop: a second press must not start a stage inside.
  if (c_.guard.busy() && action != Action::kStop) return;
  c_.wizard.fail_text.clear();
  switch (action) {
    case Action::kNext:
      Next();
      break;
    case Action::kStop:
      Stop();
      break;
    case Action::kFulfill:
      Fulfill();
      break;
  }
  c_.Changed();
}

bool Wizard::HeaderComplete() {
  HeaderFields& h = c_.header;
  if (!c_.FieldsFilled({{HeaderFields::kAmbient, "Please enter Ambient Temp (Deg C) !"},
                        {HeaderFields::kEquipment, "Please enter Equipment !"},
                        {HeaderFields::kTester, "Please enter Tested By !"}})) {
    return false;
  }
  if (h.text(HeaderFields::kClientModel).isEmpty()) {
    h.SetText(HeaderFields::kClientModel, QStringLiteral("0000"));
    return false;
  }
  if (h.text(HeaderFields::kSerial).isEmpty()) {
    // A unit whose number could not be read keeps it: no default number is written over it.
    if (!c_.connection.serial_read_complete()) {
      c_.ui.ShowMessage(QStringLiteral("The unit's serial number could not be read: type it into SN, or "
                                       "press \"Get SN\" to read it again."));
      c_.ui.FocusControl(HeaderFields::ObjectName(HeaderFields::kSerial));
      return false;
    }
    h.SetText(HeaderFields::kSerial, QStringLiteral("00000000"));
    return false;
  }
  return true;
}

int Wizard::NextStage() const {
  const WizardState& w = c_.wizard;
  if (w.visible[0] && w.visible[1] && w.visible[2]) return kNoStage;
  if (w.visible[1]) return 2;
  if (w.visible[0]) return 1;
  return 0;
}

bool Wizard::ReferencesValid(int stage) {
  ReferenceChecks& checks = c_.wizard.reference_checks;
  checks = CheckReferenceDates(c_.config, c_.today());
  if (stage != 1 && stage != 2) return true;
  // The decision rule must be applicable to the table this stage verifies (and its tables as
  // found) before anything is sent.
  if (const SupplyModelInfo* model = c_.connection.model()) {
    const QString rule = c_.GuardedRuleProblem(*model, stage == 1 ? Tables::kVoltage : Tables::kCurrent, c_.spots());
    if (!rule.isEmpty()) {
      checks.refusal += (checks.refusal.isEmpty() ? QString() : QStringLiteral(" ")) +
                        (stage == 1 ? QStringLiteral("The voltage stage does not start: ")
                                    : QStringLiteral("The current stage does not start: ")) + rule;
    }
  }
  if (checks.refusal.isEmpty()) return true;
  c_.status_prompt = checks.refusal;
  c_.ui.ShowMessage(checks.refusal);
  return false;
}

bool Wizard::WiringConfirmed(int stage) {
  if (stage != 1 && stage != 2) return true;
  const auto wired = [&] {
    if (c_.training()) c_.training_bench(stage == 1 ? QStringLiteral("open") : QStringLiteral("short"));
    return true;
  };
  if (!c_.config.confirm_wiring) return wired();
  const QString instruction = stage == 1 ? QStringLiteral("Open the output terminals: the voltage stage measures them "
                                                          "unloaded. Press OK when they are open.")
                                         : QStringLiteral("Short the output terminals through the shunt: the current "
                                                          "stage measures the current through it. Press OK when they "
                                                          "are shorted.");
  if (c_.ui.ConfirmWiring(instruction)) return wired();
  c_.status_prompt = QStringLiteral("The %1 stage was not started: the terminals were not confirmed.")
                         .arg(stage == 1 ? QStringLiteral("voltage") : QStringLiteral("current"));
  return false;
}

bool Wizard::PortsOpen(int stage) {
  if (stage == kNoStage) return true;
  // The cause itself, once: without it the stage's first reads fail one after another.
  QString problem;
  c_.RunExchange([&] { problem = c_.connection.OpenPorts(stage != 0); });
  if (problem.isEmpty()) return true;
  problem += QStringLiteral(" The stage does not start.");
  c_.status_prompt = problem;
  c_.ui.ShowMessage(problem);
  return false;
}

void Wizard::Next() {
  if (!PortsOpen(NextStage()) || !HeaderComplete() || !ReferencesValid(NextStage())) return;
  if (NextStage() == 1) {
    // Told, not refused: the text can still be corrected before the report is printed.
    if (const QString contradiction = c_.EquipmentContradiction(); !contradiction.isEmpty()) c_.ui.ShowMessage(contradiction);
  }
  if (!WiringConfirmed(NextStage())) return;
  if (NextStage() == 1 && c_.spots() != kReportSpots) {
    // The spots cannot change between the stages, and the report prints 40.
    c_.ui.ShowMessage(QStringLiteral("Test Spots is %1: this unit's report needs 40, so it cannot be printed. "
                                     "For a report, press \"Back  <\" and set Test Spots to 40 before stage 1.")
                          .arg(c_.spots()));
  }
  c_.guard.Run(ExchangeGuard::Kind::kStage, [this] {
    // The busy pointer for as long as the stage runs, however it ends.
    c_.ui.SetBusy(true);
    const auto normal_pointer = qScopeGuard([this] { c_.ui.SetBusy(false); });
    const int stage = NextStage() + 1;
    c_.mark(QStringLiteral("stage %1 start: unit %2").arg(stage).arg(c_.header.text(HeaderFields::kSerial)));
    RunStage();
    const QString end = c_.wizard.stop_pressed       ? QStringLiteral("stopped")
                        : c_.wizard.fail_text.isEmpty() ? QStringLiteral("done")
                                                        : QStringLiteral("failed: ") + c_.wizard.fail_text;
    c_.mark(QStringLiteral("stage %1 end: %2").arg(stage).arg(end));
    qCInfo(lcCalibration).noquote() << "stage" << stage << "ended:" << end;
    // Whatever the stage's end (pass, fail or Stop), the output goes to rest.
    if (c_.wizard.running_stage != kNoStage) c_.RestOutput();
  });
}

void Wizard::RunStage() {
  WizardState& w = c_.wizard;
  // The stage is decided before the first wait: a Stop inside the preamble must find it.
  const int stage = NextStage();
  w.running_stage = stage;
  w.stop_pressed = false;
  w.back_enabled = false;
  w.main_action = WizardState::MainAction::kStop;
  c_.Changed();
  c_.commands.Send(kSout, QStringLiteral("0"));
  c_.waiter.Delay(0.1f);

  if (stage == kNoStage) {
    w.visible = {false, false, false};  // a new unit may start
    c_.ui.FocusControl(MainObjectName());
    return;
  }
  if (stage == 2) {
    if (!w.stop_pressed) stages_.RunCurrentStage();
    return;
  }
  if (stage == 1) {
    c_.waiter.Delay(0.1f);
    if (!w.stop_pressed) c_.commands.Send(kCurr, QStringLiteral("100"), 0.1f);
    c_.waiter.Delay(0.1f);
    if (!w.stop_pressed) stages_.RunVoltageStage();
    return;
  }
  if (w.stop_pressed) return;
  if (w.only_read) {
    w.StartStage(0);
    c_.Changed();
    c_.connection.ReadUnitSerial();
    c_.connection.ReadRating(Tables::kBoth);
  } else if (c_.connection.model() == nullptr) {
    c_.ui.ShowMessage(kSelectModel);
  } else {
    stages_.RunDefineStage();
  }
  w.picture[0] = w.fail_text.isEmpty() ? Picture::kPass : Picture::kFail;
  w.back_enabled = w.visible[0];
  w.main_action = WizardState::MainAction::kNext;
  w.progress_value = 0;
}

void Wizard::Stop() {
  WizardState& w = c_.wizard;
  // One stage back: to where the running stage started from.
  const int stage = c_.guard.stage_running() ? w.running_stage : NextStage() - 1;
  if (stage == 2) {
    w.visible[0] = w.visible[1] = true;
    w.back_enabled = true;
  } else if (stage == 1) {
    w.visible[0] = true;
    w.visible[1] = false;
    w.back_enabled = true;
  } else if (stage == 0) {
    w.visible[0] = w.visible[1] = false;
    w.back_enabled = false;
  }
  w.visible[2] = false;
  w.main_action = WizardState::MainAction::kNext;
  w.stop_pressed = true;
  c_.waiter.flags().step_failed = true;  // the running stage unwinds at its next check
  c_.mark(QStringLiteral("Stop pressed"));
}

void Wizard::Fulfill() {
  WizardState& w = c_.wizard;
  w.visible = {false, false, false};
  w.failed_stage = -1;
  w.back_enabled = false;
  w.main_action = WizardState::MainAction::kNext;
  // The next unit starts on empty tables and charts, with the first stage's prompt.
  c_.rebuild_tables();
  c_.status_prompt = c_.step_prompt[0];
  if (c_.training()) c_.training_bench(QStringLiteral("unit"));  // the next unit onto the bench
  // The next unit's serial number is read under the one-at-a-time guard: a second press
  // inside the read must not start a stage.
  c_.RunExchange([this] { c_.connection.ReadUnitSerial(); });
}

void Wizard::OnOnlyReadClicked(bool ticked) {
  c_.wizard.only_read = ticked;
  c_.Changed();
}

void Wizard::OnStageLabelDoubleClicked(int index) {
  if (index < 0 || index > 2) return;
  c_.wizard.Show(index, Picture::kFail);
  // The tables' pass flags are VoltagePass and CurrentPass.
  if (index == 1) c_.voltage_table.set_pass(false);
  if (index == 2) c_.current_table.set_pass(false);
  c_.Changed();
}

}  // namespace cal
