#pragma once

#include <QMainWindow>
#include <array>

#include "app/station.h"
#include "config/station_ui.h"

class QLabel;
class QLineEdit;
class QComboBox;
class QCheckBox;

namespace cal {
class WizardPanel;
class EepromPanel;
}

namespace cal {

// The station's one main window: shows the station's state and forwards the operator's
// actions. It makes no decisions of its own.
class MainWindow : public QMainWindow, public StationUi {
  Q_OBJECT

 public:
  MainWindow();
  // Builds the window's controls on the station's state; once, before it is shown.
  void Attach(Station& station);

  // StationUi
  void ShowMessage(const QString& text) override;
  void SetBusy(bool busy) override;
  void FocusControl(const QString& object_name) override;
  void StateChanged() override;
  DialogChoice ShowResultDialog(bool pass) override;
  void ShowTestArea() override;
  bool Confirm(const QString& question) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* BuildHeaderArea();
  QWidget* BuildSideArea();
  QWidget* BuildTestArea();
  void Refresh();

  Station* station_ = nullptr;
  std::array<QLineEdit*, HeaderFields::kCount> header_edits_{};
  QComboBox* comm_port_list_ = nullptr;
  QComboBox* eq_port_list_ = nullptr;
  QComboBox* model_list_ = nullptr;
  QComboBox* spots_list_ = nullptr;
  QLabel* status_prompt_ = nullptr;
  QWidget* read_serial_ = nullptr;
  WizardPanel* wizard_panel_ = nullptr;
  EepromPanel* eeprom_panel_ = nullptr;
  QCheckBox* eep_check_ = nullptr;
  int busy_depth_ = 0;
};

}  // namespace cal
