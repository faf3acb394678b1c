#pragma once

#include <QDate>
#include <QString>
#include <functional>

#include "app/station_core.h"

namespace cal {

namespace test {
class StationPeer;
}

// The composition root: start-up and shutdown of the station and the operator's actions.
// The window only shows its state and forwards actions.
class Station {
 public:
  // end_program must not return: it releases ports and records and ends the process.
  Station(QString program_folder, SerialTransport& comm1, SerialTransport& comm2,
          EventPump& pump, StationUi& ui, std::function<void()> end_program)
      : core_(std::move(program_folder), comm1, comm2, pump, ui, std::move(end_program)) {}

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
  void OnBackClicked() { core_.wizard.OnBack(); }
  void OnMainClicked() { core_.wizard.OnMain(); }
  void OnOnlyReadClicked(bool ticked) { core_.wizard.OnOnlyReadClicked(ticked); }
  void OnSmallCalClicked(bool ticked) { core_.wizard.OnSmallCalClicked(ticked); }
  void OnAsFoundToggled(bool ticked) { core_.wizard.OnAsFoundToggled(ticked); }
  void OnStageLabelDoubleClicked(int index) { core_.wizard.OnStageLabelDoubleClicked(index); }
  void OnPrintClicked();
  // The deviation charts: a range box confirmed, and a chart's own view asked for (by a
  // double click or the chart tool) or the normal view asked back.
  void OnChartRangeEdited(Quantity chart, int index, const QString& text);
  void OnChartToggled(ChartView chart);
  // The test tables: a click on a setting shows its correction byte in the EEPROM editor; a
  // double click drives the supply to it.
  void OnSettingClicked(Quantity table, int spot);
  // "As found" / "As left" above a table: which of the two it shows.
  void OnAsFoundShown(Quantity table, bool as_found) {
    core_.wizard_state.showing_as_found[table == Quantity::kVoltage ? 0 : 1] = as_found;
  }
  void OnSettingDoubleClicked(Quantity table, int spot);
  // Stored units: browse mode on or off, and a serial number chosen or typed.
  void OnBrowseToggled(bool on) { core_.SetBrowsing(on); }
  // The EEPROM editor shown or hidden: the line hears of it too.
  void OnEepromToggled(bool on) {
    core_.eeprom.OnShowToggled(on);
    Changed();
  }
  void OnStoredUnitChosen(const QString& serial) { core_.ShowStoredUnit(serial); }
  // Typing in Cmb_SNs: the stored numbers that contain the text are offered.
  void OnStoredSerialTyped(const QString& text) {
    if (!core_.browser.MatchSerials(text)) core_.ui.ShowMessage(core_.browser.error());
  }
  void OnBrowserSourceChosen(bool all_stations) { core_.SetBrowserAllStations(all_stations); }
  void OnStatisticsSourceChosen(bool all_stations) { core_.SetStatisticsAllStations(all_stations); }
  // "Cancel" while a query of the central records runs.
  void OnServerQueryCancelled() {
    if (core_.central_reader) core_.central_reader->Cancel();
  }
  void OnStatisticsToggled(bool on) {
    core_.statistics.Show(on);
    Changed();
  }

  // Makes this a training station on a virtual bench that takes the hand's commands (before
  // Start): no central records, and every report marked "TRAINING".
  void SetTrainingBench(std::function<void(const QString&)> bench) { core_.context.training_bench = std::move(bench); }

  // The calendar (tests fix it; the station reads the system date).
  void SetToday(std::function<QDate()> today) { core_.today = std::move(today); }
  void SetClock(std::function<QDateTime()> now) { core_.now = std::move(now); }

  // Where printed reports go besides their PDF (the window knows the system's printers).
  void SetPrinterFactory(ReportPrinter::PrinterFactory factory);
  QString WindowTitle() const;
  // Why the supply's lists and "Get SN" are locked (empty: they are not), and whether a
  // header field takes typing.
  QString UnitLockReason() const { return core_.UnitLockReason(); }
  bool HeaderEditable(int index) const { return core_.HeaderEditable(index); }
  bool PrintOffered() const { return core_.PrintOffered(); }
  int Spots() const { return core_.Spots(); }
  double CurrentChartGrid() const { return core_.CurrentChartGrid(); }

  const StationState& state() const { return core_.state; }
  const StationConfig& config() const { return core_.config; }
  const HeaderFields& header() const { return core_.header; }
  const Connection& connection() const { return core_.connection; }
  const WizardState& wizard() const { return core_.wizard_state; }
  const ExchangeGuard& guard() const { return core_.guard; }
  // The EEPROM editor, the stored units and the statistics, which their panels drive.
  EepromEditor& eeprom() { return core_.eeprom; }
  UnitBrowser& browser() { return core_.browser; }
  UnitStatistics& statistics() { return core_.statistics; }
  ReferenceRecall& recall() { return core_.recall; }
  // "Save support bundle…": the day's last trace lines on the disk first, then the bundle of
  // this folder with the records' check as this station knows it. `told`: what the operator
  // is told, where it is or why it is not.
  bool SaveSupportBundle(const QString& target, QString* told);
  // A name for it: the station and the day.
  QString SupportBundleName() const;
  // "Trace…": the exchanges of the unit shown, read afresh.
  UnitTrace& LoadUnitTrace() {
    core_.LoadUnitTrace();
    return core_.unit_trace;
  }
  // The tables are the window's grid models.
  // The station folder: Calibration.ini, the records, Reports/ and Backups/.
  const QString& folder() const { return core_.program_folder; }
  TestTable& voltage_table() { return core_.voltage_table; }
  TestTable& current_table() { return core_.current_table; }
  TestTable& as_found_voltage_table() { return core_.as_found_voltage; }
  TestTable& as_found_current_table() { return core_.as_found_current; }

 private:
  friend class test::StationPeer;  // tests reach the graph behind the operator's actions

  void Changed() { core_.Changed(); }
  // A port that cannot be opened is told whole in a message (the status line shows a line).
  void TellPortProblems();
  // Opens the records after checking the whole file, then takes today's backup; false
  // (the operator told why) when the station cannot use them.
  bool OpenRecords();
  // Takes the lock file beside the records; false (the operator told why) when another
  // station holds it or the folder cannot be written.
  bool LockRecords();
  TestTable& Table(Quantity quantity) {
    return quantity == Quantity::kVoltage ? core_.voltage_table : core_.current_table;
  }

  StationCore core_;
  bool shutting_down_ = false;
};

}  // namespace cal
