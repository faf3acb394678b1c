#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;

namespace cal {

class UnitBrowser;

// The stored units' controls beside the tools: Cmb_SNs with its source ("This station" or
// "All stations", when a server is named), the verdict and date of the unit shown, and
// CmdPrint. A serial number is chosen from the list (its pages come as it scrolls), or typed
// (a popup offers the stored numbers that contain what is typed) and loaded with Enter.
class StoredUnitsPanel : public QWidget {
  Q_OBJECT

 public:
  explicit StoredUnitsPanel(UnitBrowser& browser, QWidget* parent = nullptr);

  // Shows the browser's state; `print_offered`: CmdPrint is there (for a stored unit's
  // reprint, or a live result not printed yet).
  void Refresh(bool idle, bool central_configured, bool all_stations, bool print_offered);
  // The list's text names the stored unit shown (none: empty), also after a number that
  // could not be loaded.
  void ShowChoice();

 signals:
  void SourceChosen(bool all_stations);
  void UnitChosen(const QString& serial);
  void SerialTyped(const QString& text);  // the completions follow it
  void PrintClicked();

 private:
  UnitBrowser& browser_;
  QComboBox* source_ = nullptr;  // CmbSNsSource
  QComboBox* list_ = nullptr;    // Cmb_SNs
  QLabel* result_ = nullptr;     // LabStoredResult
  QPushButton* print_ = nullptr;  // CmdPrint
  bool load_pending_ = false;
};

}  // namespace cal
