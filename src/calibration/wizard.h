#pragma once

#include "calibration/stage_context.h"

namespace cal {

// The stages the wizard runs.
class WizardStages {
 public:
  virtual ~WizardStages() = default;
  virtual void RunDefineStage() = 0;
  virtual void RunVoltageStage() = 0;
  virtual void RunCurrentStage() = 0;
};

// The operator's road through one unit: the two buttons walk the stage indicators
// forward and back, check the header, and start and stop the stages.
class Wizard {
 public:
  Wizard(StageContext& context, WizardStages& stages) : c_(context), stages_(stages) {}

  // Command1(0), "Back  <": one stage back.
  void OnBack();
  // Command1(1): "Next   >" starts the next stage, "Stop" stops the running one,
  // "Fulfill" prepares the next unit.
  void OnMain();
  void OnOnlyReadClicked(bool ticked);
  void OnSmallCalClicked(bool ticked) { c_.wizard.small_cal = ticked; }
  // CekAsFound: whether the next voltage and current stages measure their table as found too.
  void OnAsFoundToggled(bool ticked) {
    c_.wizard.as_found = ticked;
    c_.Changed();
  }
  // The operator marks a stage as failed by hand.
  void OnStageLabelDoubleClicked(int index);

  static QString BackObjectName() { return QStringLiteral("Command1(0)"); }
  static QString MainObjectName() { return QStringLiteral("Command1(1)"); }

 private:
  static constexpr int kNoStage = 3;  // all three done: "Next   >" only clears them

  bool HeaderComplete();
  // Opens the supply's port (and the meter's for a verifying stage); false, with the cause
  // told, when one cannot be opened: the stage does not start.
  bool PortsOpen(int stage);
  // Checks the references' due dates again (the window shows a warning) and, for a verifying
  // stage, that its decision rule can be applied; false, with the operator told why, when a
  // due date has passed or is no date, or the rule cannot judge the stage's table.
  bool ReferencesValid(int stage);
  // Asks the operator to wire the terminals for a verifying stage (unless ConfirmWiring = 0);
  // false when the operator cancelled: the stage does not start.
  bool WiringConfirmed(int stage);
  // The stage "Next   >" runs (0..2), by the indicators; kNoStage when all are done.
  int NextStage() const;
  void Next();
  // Decides the next stage, runs its preamble and the stage.
  void RunStage();
  void Stop();
  void Fulfill();

  StageContext& c_;
  WizardStages& stages_;
};

}  // namespace cal
