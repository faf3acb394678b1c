#pragma once

#include <QStringList>
#include <functional>

#include "config/station_ui.h"

namespace cal::test {

// The window as a script: records what the station asked of it.
class FakeUi : public StationUi {
 public:
  void ShowMessage(const QString& text) override {
    messages << text;
    if (on_message) on_message(text);
  }
  void SetBusy(bool busy) override { busy_depth += busy ? 1 : -1; }
  void FocusControl(const QString& object_name) override { focused << object_name; }
  void StateChanged() override { ++refreshes; }
  DialogChoice ShowResultDialog(bool pass) override {
    results << pass;
    return dialog_choice;
  }
  void ShowTestArea() override { ++test_area_shown; }
  bool Confirm(const QString& question) override {
    questions << question;
    return confirm_answer;
  }
  bool ConfirmWiring(const QString& instruction) override {
    wiring << instruction;
    return wiring_done;
  }
  QStringList questions;
  bool confirm_answer = false;
  QStringList wiring;       // the wiring asked for, in order
  bool wiring_done = true;  // the operator's "OK" (false: "Cancel")

  QStringList messages;
  std::function<void(const QString&)> on_message;  // runs at each message, as the box opens
  QStringList focused;
  int busy_depth = 0;
  int refreshes = 0;
  QList<bool> results;     // the verdicts the result dialog showed
  DialogChoice dialog_choice = DialogChoice::kClosed;  // what the operator chooses there
  int test_area_shown = 0;
};

}  // namespace cal::test
