#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>

#include "config/calibration_ini.h"
#include "calibration/header_fields.h"
#include "records/records_db.h"
#include "config/station_ui.h"
#include "base/waiter.h"
#include "calibration/calibration_loop.h"
#include "calibration/define_stage.h"
#include "calibration/measurement_stages.h"
#include "calibration/meter_link.h"
#include "calibration/recalibration.h"
#include "calibration/verification.h"
#include "calibration/stage_context.h"
#include "calibration/wizard.h"
#include "link/connection.h"
#include "link/supply_commands.h"
#include "link/supply_link.h"
#include "link/supply_models.h"
#include "report/report_printer.h"
#include "tables/test_table.h"

namespace cal {

// Status-bar prompts of the wizard's stages.
inline constexpr std::array<const char*, 6> kStepPrompts = {
    "Will original base data write into KVR",
    "Will SN , Max Output V & I and basic data write to DUT",
    "Calibration Voltage (Output terminals must be open)",
    "Calibration Voltage (Output voltage must is off)",
    "Calibration Current (Output terminals must be short)",
    "Calibration Current (Output voltage must is on)",
};

inline constexpr std::array<const char*, 4> kPortNames = {"COM1", "COM2", "COM3", "COM4"};
inline constexpr std::array<const char*, 6> kSpotChoices = {"05", "10", "20", "40", "100", "200"};
inline constexpr int kDefaultSpotsIndex = 3;  // "40"

// ChartView: which deviation chart the test area shows large, or both in the normal view.
enum class ChartView { kVoltage, kCurrent, kBoth };

// Everything the window shows beyond the connection, the header and the tables.
struct StationState {
  bool starting = true;           // start-up has not finished: the window shows "Connecting…"
  QDate test_date;
  QStringList step_prompt;
  QString status_prompt;          // panel 2 of the status bar
  QStringList model_names;        // CmbModel entries
  QStringList port_names;         // CmbCommPort and CmbEqPort entries: number, device, adapter
  int spots_index = -1;           // CmbSpots: nothing chosen until start-up picks "40"
  ChartView chart_view = ChartView::kBoth;
  std::array<QString, 2> current_chart_range;  // LC(0), LC(1): upper and lower limit texts
};

// The composition root: configuration, records, the devices' links and the start-up and
// shutdown of the station. The window only shows its state and forwards actions.
class Station : private ConnectionEvents, private WizardStages {
 public:
  // end_program must not return: it releases ports and records and ends the process.
  Station(QString program_folder, SerialTransport& comm1, SerialTransport& comm2,
          EventPump& pump, StationUi& ui, std::function<void()> end_program);

  // Start-up. False when the station cannot run (its records are unavailable); the
  // operator has been told why.
  bool Start();

  // The window closes: "ENDS" to the supply, then the program ends, also from inside a wait.
  [[noreturn]] void Shutdown();

  // Closes the ports and the records (the program is ending).
  void ReleaseResources();

  // Operator actions.
  void OnHeaderEdited(int index, const QString& text);
  void OnHeaderFocusLost(int index);
  void OnSupplyPortChosen(int index);
  void OnMeterPortChosen(int index);
  void OnModelChosen(int index);
  void OnSpotsChosen(int index);
  void OnReadSerialClicked();
  void OnBackClicked() { wizard_.OnBack(); }
  void OnMainClicked() { wizard_.OnMain(); }
  void OnOnlyReadClicked(bool ticked) { wizard_.OnOnlyReadClicked(ticked); }
  void OnSmallCalClicked(bool ticked) { wizard_.OnSmallCalClicked(ticked); }
  void OnStageLabelDoubleClicked(int index) { wizard_.OnStageLabelDoubleClicked(index); }
  void OnPrintClicked() {
    RunExchange([this] { report_printer_.Print(); });
  }

  // The calendar (tests fix it; the station reads the system date).
  void SetToday(std::function<QDate()> today) { today_ = std::move(today); }

  // Where printed reports go besides their PDF (the window knows the system's printers).
  void SetPrinterFactory(ReportPrinter::PrinterFactory factory);
  QString WindowTitle() const;
  // The number of test spots chosen (0 while none is).
  int Spots() const;

  const StationState& state() const { return state_; }
  const StationConfig& config() const { return config_; }
  const HeaderFields& header() const { return header_; }
  const Connection& connection() const { return connection_; }
  const WizardState& wizard() const { return wizard_state_; }
  const ExchangeGuard& guard() const { return guard_; }
  CalibrationLoop& calibration_loop() { return loop_; }
  DefineStage& define_stage() { return define_; }
  ReportPrinter& report_printer() { return report_printer_; }
  TestTable& voltage_table() { return voltage_table_; }
  TestTable& current_table() { return current_table_; }
  RunFlags& flags() { return flags_; }
  Waiter& waiter() { return waiter_; }

 private:
  // ConnectionEvents
  void SerialRead(const QString& serial) override;
  void ModelSelected(const SupplyModelInfo* model) override;
  void RatingRead(Tables tables) override;
  void SetBusy(bool busy) override { ui_.SetBusy(busy); }
  void Notice(const QString& text) override;

  // WizardStages
  void RunDefineStage() override { define_.Run(); }
  void RunVoltageStage() override { measurement_stages_.VoltageStage(); }
  void RunCurrentStage() override { measurement_stages_.CurrentStage(); }

  // Rebuilds test tables for the present rating and number of spots.
  void RebuildTables(Tables tables);

  void Changed() { ui_.StateChanged(); }
  // Runs an operator's exchange unless a stage or another exchange runs.
  void RunExchange(const std::function<void()>& exchange);

  QString program_folder_;
  SerialTransport& comm1_;
  SerialTransport& comm2_;
  StationUi& ui_;
  RunFlags flags_;
  std::function<QDate()> today_ = &QDate::currentDate;
  Waiter waiter_;
  SupplyLink supply_;
  SupplyCommands commands_;
  MeterLink meter_;
  Connection connection_;
  RecordsDb records_;
  StationConfig config_;
  HeaderFields header_;
  TestTable voltage_table_{TestTable::Kind::kVoltage};
  TestTable current_table_{TestTable::Kind::kCurrent};
  StationState state_;
  WizardState wizard_state_;
  ExchangeGuard guard_{[this] { Changed(); }};
  StageContext context_;
  CalibrationLoop loop_{context_};
  DefineStage define_{context_};
  Recalibration recalibration_{context_, loop_};
  Verification verification_{context_};
  MeasurementStages measurement_stages_{context_, recalibration_, verification_};
  Wizard wizard_{context_, *this};
  ReportPrinter report_printer_{context_, program_folder_, state_.test_date, {}};
  bool shutting_down_ = false;
};

}  // namespace cal
