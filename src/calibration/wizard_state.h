#pragma once

#include <QDate>
#include <QString>
#include <array>
#include <optional>

#include "metrology/meter_identity.h"
#include "config/calibration_ini.h"
#include "config/station_ui.h"

namespace cal {

// The wizard's position and everything its stages show: which stage indicators are
// visible and with which picture, the buttons, the check boxes and the progress bar.
struct WizardState {
  enum class Picture { kPass, kFail, kInProgress };
  // What a press of the main button Command1(1) does; its caption follows.
  enum class MainAction { kNext, kStop, kFulfill };
  static inline const QString kNext = QStringLiteral("Next   >");
  static inline const QString kStop = QStringLiteral("Stop");
  static inline const QString kFulfill = QStringLiteral("Fulfill");
  static inline const QString kBack = QStringLiteral("Back  <");

  std::array<bool, 3> visible{};  // ImgPro(0..2)
  std::array<Picture, 3> picture{Picture::kPass, Picture::kPass, Picture::kPass};
  MainAction main_action = MainAction::kNext;  // Command1(1)
  bool back_enabled = false;      // Command1(0)
  bool only_read = false;         // CekOnlyRead
  bool small_cal = false;         // CekSmallCal
  bool as_found = false;          // CekAsFound: stages 2 and 3 verify their table before the walk too
  std::array<bool, 2> as_found_measured{};  // the voltage and current tables' as-found runs, this unit
  std::array<bool, 2> showing_as_found{};   // each table's view: as found (true) or as left
  // What the station has done to the unit on the bench, which its tables as found depend on:
  // kept while that unit stays (a read of another serial number starts afresh).
  struct UnitWork {
    QString serial;                  // the unit's number, as read or as stage 1 wrote it
    QString memory_kept_as;          // the number its EEPROM "before calibration" was kept under
    bool serial_written = false;     // stage 1 wrote its serial number ...
    bool basic_data_written = false; // ... and all of its basic data
    bool define_wrote = false;       // stage 1 sent it any write
    std::array<bool, 2> adjusted{};  // a walk wrote into its voltage / current correction table
    // Per table: what had been written into the unit before it was measured as found, or
    // why it was not ("not measured: already adjusted").
    std::array<QString, 2> as_found_notes;
    // "serial number and basic data written; correction tables as received"
    QString WrittenSoFar() const;
  } unit_work;
  int running_stage = -1;         // the stage the last "Next   >" started (0..2), -1: none
  bool stop_pressed = false;      // "Stop" came since the last "Next   >"
  int progress_max = 10;
  int progress_value = 0;
  QString fail_text;              // FailText
  bool failure_told = false;      // the running stage's failure was told with its cause
  // A measuring stage that ended failed is not done (it runs again) yet shows its fail mark.
  int failed_stage = -1;
  bool unit_pass = false;         // UnitPass
  bool meter_used = false;        // MeterUsed: a meter reading above 0 has been seen
  bool recal_done = false;        // RecalDone: a recalibration ran in this unit's stages
  DialogChoice dialog_choice = DialogChoice::kClosed;  // DialogChoice
  bool result_shown = false;      // ResultShown: the verdict the result dialog shows
  QDate test_date;                // TestDate: the day the unit's verification ended
  bool result_unprinted = false;  // the current stage's verification ran; its report is not saved yet
  std::optional<MeterIdentity> meter_identity;  // what the meter said it is at the last verification
  ReferenceChecks reference_checks;  // the references' due dates at the last check: the window warns

  QString main_caption() const {
    switch (main_action) {
      case MainAction::kStop:
        return kStop;
      case MainAction::kFulfill:
        return kFulfill;
      case MainAction::kNext:
        break;
    }
    return kNext;
  }
  // A unit's stages have begun and its verdict has not been reached, or not printed yet.
  bool unit_in_progress() const { return visible[0] && (!(visible[1] && visible[2]) || result_unprinted); }
  // All three stages are done and their verdict is not printed: CmdPrint is offered for it.
  bool result_printable() const { return visible[0] && visible[1] && visible[2] && result_unprinted; }

  static inline const QString kAlreadyAdjusted = QStringLiteral("not measured: already adjusted");
  // "Only read": the table was read, nothing was written into it.
  static inline const QString kNoAdjustment = QStringLiteral("No adjustment made");

  void Show(int i, Picture p) {
    visible[i] = true;
    picture[i] = p;
  }
  void StartStage(int i) {
    Show(i, Picture::kInProgress);
    failed_stage = -1;
    failure_told = false;
  }
  // What the stage's indicator shows.
  bool indicator_shown(int i) const { return visible[i] || failed_stage == i; }
  Picture indicator(int i) const { return failed_stage == i ? Picture::kFail : picture[i]; }
  void AdvanceProgress() {
    if (progress_value < progress_max) ++progress_value;
  }
};

}  // namespace cal
