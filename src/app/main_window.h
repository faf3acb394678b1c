#pragma once

#include <QMainWindow>
#include <array>
#include <vector>

#include "app/station.h"
#include "config/station_ui.h"

class QLabel;
class QLineEdit;
class QComboBox;
class QCheckBox;
class QRadioButton;

class QAction;
class QGridLayout;
class QScrollArea;

namespace cal {
class WizardPanel;
class EepromPanel;
class StatisticsPanel;
class ReferenceDialog;
class TraceDialog;
class StoredUnitsPanel;
class DeviationChartView;
class TestTableView;
}

namespace cal {

// The station's one main window: shows the station's state and forwards the operator's
// actions. It makes no decisions of its own.
class MainWindow : public QMainWindow, public StationUi {
  Q_OBJECT

 public:
  MainWindow();
  ~MainWindow() override;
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
  bool ConfirmWiring(const QString& instruction) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* BuildHeaderArea();
  QWidget* BuildSideArea();
  QWidget* BuildTestArea();
  void BuildToolBar();
  void Refresh();
  // The test area for the chart view: both tables over both charts, or one chart large.
  void ApplyChartView(ChartView view);
  // The meter's identity and the references' due dates, amber or red when one is near or past.
  void ShowReference(const WizardState& wizard);
  void OnChartToolTriggered(bool on);
  // The operator's guide in a window of its own, from the program itself (no network, no
  // browser, whatever the package's documentation folder holds).
  void ShowGuide();
  // "Report" > "Reference…": the recall dialog, made at its first opening.
  void ShowReferenceRecall();
  void ShowUnitTrace();
  void SaveSupportBundle();

  Station* station_ = nullptr;
  std::array<QLineEdit*, HeaderFields::kCount> header_edits_{};
  QComboBox* comm_port_list_ = nullptr;
  QComboBox* eq_port_list_ = nullptr;
  QComboBox* model_list_ = nullptr;
  QComboBox* spots_list_ = nullptr;
  QLabel* status_prompt_ = nullptr;
  QLabel* records_upkeep_ = nullptr;  // the records' check and backup while they run
  QLabel* central_status_ = nullptr;  // the central records' line, when a server is named
  QLabel* reference_ = nullptr;       // the meter's identity and the references' due dates
  QLabel* tur_ = nullptr;             // each table's lowest TUR, amber below 4:1
  QWidget* cancel_server_ = nullptr;  // ends a query of the central records
  QWidget* read_serial_ = nullptr;
  WizardPanel* wizard_panel_ = nullptr;
  EepromPanel* eeprom_panel_ = nullptr;
  QCheckBox* eep_check_ = nullptr;
  QCheckBox* browse_check_ = nullptr;   // Check_SNs
  QCheckBox* report_check_ = nullptr;   // CekReport
  StoredUnitsPanel* stored_panel_ = nullptr;  // Cmb_SNs, its source, the unit's verdict, CmdPrint
  StatisticsPanel* statistics_panel_ = nullptr;
  QWidget* tool_row_ = nullptr;  // the open tool panels, in the charts' row
  // Left: the panels a chart's own view hides (the wizard stays, so Stop is always there).
  std::vector<QWidget*> side_panels_;
  QScrollArea* side_scroll_ = nullptr;
  QGridLayout* test_grid_ = nullptr;  // tables over charts
  std::array<QWidget*, 2> table_frames_{};  // voltage, current
  std::array<TestTableView*, 2> grids_{};
  std::array<DeviationChartView*, 2> charts_{};
  std::array<std::array<QRadioButton*, 2>, 2> as_found_options_{};  // per table: "As found", "As left"
  QAction* chart_tool_ = nullptr;
  QWidget* guide_ = nullptr;  // made at its first opening
  ReferenceDialog* reference_dialog_ = nullptr;
  TraceDialog* trace_dialog_ = nullptr;
  bool chart_tool_on_ = false;
  int busy_depth_ = 0;
};

}  // namespace cal
