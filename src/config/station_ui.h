#pragma once

#include <QString>

namespace cal {

// The operator's choice in the result dialog (DialogChoice).
enum class DialogChoice { kClosed, kPrint, kRestart };

// What the station core needs of its window. The real window implements it; core tests
// use a scripted fake.
class StationUi {
 public:
  virtual ~StationUi() = default;

  // A message box with only an OK button; returns when the operator has closed it.
  virtual void ShowMessage(const QString& text) = 0;
  // The busy mouse pointer on (true) or off.
  virtual void SetBusy(bool busy) = 0;
  // Moves the keyboard focus to the control with this object name.
  virtual void FocusControl(const QString& object_name) = 0;
  // The modal result dialog with PASS or FAIL; returns the operator's choice.
  virtual DialogChoice ShowResultDialog(bool pass) = 0;
  // A question with "Yes" and "No"; true for "Yes".
  virtual bool Confirm(const QString& question) = 0;
  // What the operator must wire before a stage ("Open the output terminals"), with "OK" and
  // "Cancel"; true for "OK".
  virtual bool ConfirmWiring(const QString& instruction) = 0;
  // The meter is in use: the test tables and charts are shown large.
  virtual void ShowTestArea() = 0;
  // The station's state changed: show it.
  virtual void StateChanged() = 0;
};

}  // namespace cal
