#pragma once

#include <QDate>
#include <QDir>
#include <QLockFile>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>

#include "config/calibration_ini.h"
#include "calibration/header_fields.h"
#include "central/central_link.h"
#include "central/central_reader.h"
#include "central/central_records.h"
#include "central/station_heartbeat.h"
#include "records/records.h"
#include "records/unit_journal.h"
#include "records/records_upkeep.h"
#include "stored/unit_browser.h"
#include "stored/reference_recall.h"
#include "stored/unit_statistics.h"
#include "stored/unit_trace.h"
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
#include "link/exchange_trace.h"
#include "link/supply_commands.h"
#include "link/supply_link.h"
#include "link/supply_models.h"
#include "eeprom/eeprom_editor.h"
#include "report/report_printer.h"
#include "tables/deviation_chart.h"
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
  // Panel 2 of the status bar as the window shows it: a clear word while start-up runs.
  QString StatusText() const {
    if (!records_work.isEmpty()) return records_work;
    if (!server_query.isEmpty()) return server_query;
    return starting ? QStringLiteral("Connecting to the supply and the meter…") : status_prompt;
  }

  bool starting = true;           // start-up has not finished: the window shows "Connecting…"
  QString server_query;             // a query of the central records runs: the window may cancel it
  QString records_work;            // why a save waits now: for the records' check, for another
                                   // program's lock
  QString records_upkeep;          // the check and the day's backup running off the window's thread
  QDate test_date;
  QStringList step_prompt;
  QString status_prompt;          // panel 2 of the status bar
  QStringList model_names;        // CmbModel entries
  QStringList port_names;         // CmbCommPort and CmbEqPort entries: number, device, adapter
  int spots_index = -1;           // CmbSpots: nothing chosen until start-up picks "40"
  ChartView chart_view = ChartView::kBoth;
  // The range boxes, upper and lower limit: LV(0), LV(1) and LC(0), LC(1), always in their
  // written-back form.
  std::array<QString, 2> voltage_chart_range{QStringLiteral("0.5V"), QStringLiteral("-0.5V")};
  std::array<QString, 2> current_chart_range{QStringLiteral("0.05A"), QStringLiteral("-0.05A")};
  // The axis end labels under the first and the last step: LVT(0), LVT(1) and LCT(0), LCT(1).
  std::array<QString, 2> voltage_axis_ends;
  std::array<QString, 2> current_axis_ends;
  // The line's central records: offered only when CentralDB names a usable server.
  bool central_configured = false;
  QString central_status;          // panel 3 of the status bar
  bool browser_all_stations = false;     // the browser's "This station" / "All stations"
  bool statistics_all_stations = false;  // the statistics' choice
  // What the report will say of the unit's tables before they are measured: each table's
  // lowest TUR at its settings with the configured references, and whether one is below 4:1.
  QString lowest_tur;
  bool tur_below_four = false;
};

// The station's object graph: configuration, records, the devices' links, the header, the
// tables and the wizard with its stages, wired to one another. The station runs it; tests
// build the same graph on the virtual bench.
struct StationCore : private ConnectionEvents, private WizardStages {
  // end_program must not return: it releases ports and records and ends the process.
  StationCore(QString program_folder, SerialTransport& comm1, SerialTransport& comm2, EventPump& pump,
              StationUi& ui, std::function<void()> end_program);
  ~StationCore();
  StationCore(const StationCore&) = delete;
  StationCore& operator=(const StationCore&) = delete;

  // Opens the day's trace and log (none when TraceDays is 0); the devices' exchanges go to it.
  void StartLogs();
  // The Logs folder of the station.
  QString LogsFolder() const { return QDir(program_folder).filePath(QStringLiteral("Logs")); }

  // The fixed texts and lists the window shows from the start.
  void LoadTexts();
  // The number of test spots chosen (0 while none is).
  int Spots() const;
  // Reads the rating again for a new number of spots: a unit that does not answer keeps
  // its rating and model (the operator is told), the tables are rebuilt either way.
  void RereadRating();
  // Rebuilds test tables for the present rating and number of spots.
  void RebuildTables(Tables tables);
  // A range box of a chart was edited (or confirmed): both limits are read and written back.
  void SetChartRange(Quantity chart, int index, const QString& text);
  // The current chart's horizontal grid spacing, by the model.
  double CurrentChartGrid() const { return ModelOrDefault(connection.model()).current_chart_grid; }
  // The window shows the state again, and the line's server hears of it.
  void Changed();
  // What this station tells the line about itself now.
  StationStatus CurrentStatus();
  // The print command on what the window shows: a stored unit again without storing, or the
  // unit on the bench, stored first.
  bool PrintReport();
  // While a unit's stages are under way its tables hold its readings and its serial number
  // is the one stage 1 wrote: the choices that would rebuild the tables or read the unit
  // again are refused (true), a different one with the reason in the status line, the
  // present one silently. `what` names what stays.
  bool RefusedForUnit(bool same_choice, const QString& what);
  // Why the lists and "Get SN" are locked now; empty when they are not.
  QString UnitLockReason() const;
  // CmdPrint is offered: for the stored unit shown, or for a live result not printed yet.
  bool PrintOffered() const {
    return browser.browsing() ? browser.shown().has_value() : wizard_state.result_printable();
  }
  // Why browse mode cannot start now (a unit's stages are under way); empty when it can.
  QString BrowseRefusal() const;
  // Whether a header field takes typing: while a stored unit is shown only Tested By and a
  // value the unit was stored without do; its serial number never.
  bool HeaderEditable(int index) const;
  // Browse mode (Check_SNs): refused while a unit's stages are under way; leaving it
  // reconnects to the supply and gives back the header as it was typed.
  void SetBrowsing(bool on);
  // A stored unit chosen or typed in Cmb_SNs: shown where a live unit would stand.
  void ShowStoredUnit(const QString& serial);
  // The report of the stored unit shown.
  ReportData StoredReport() const;
  // The references the tables are measured and judged by: the bench's for the live unit, the
  // stored unit's own while browsing (none for a unit stored without them).
  std::optional<ReferenceRecord> TableReferences() const;
  // The bench's header fields at start: Equipment from the ini (`Equipment`, else the meter's
  // MeterModel and MeterSerial), Tested By as the last unit printed here had it (else
  // `TestedBy`); the sample texts only where nothing is known. A value a field cannot take
  // is told.
  void FillHeaderDefaults();
  // Starts sending to the line's central server when CentralDB names one; a string that
  // cannot be used is told, and the station works with its own records.
  void StartCentralRecords();
  // "This station" or "All stations" for the browser and for the statistics.
  void SetBrowserAllStations(bool all);
  void SetStatisticsAllStations(bool all);

  QString program_folder;
  SerialTransport& comm1;
  SerialTransport& comm2;
  StationUi& ui;
  RunFlags flags;
  std::function<QDate()> today = &QDate::currentDate;
  // The wall clock (tests set it back and forth); durations and time limits never read it.
  std::function<QDateTime()> now = &QDateTime::currentDateTime;
  // The day's exchange trace and the station's own log in Logs/, kept TraceDays days: made at
  // start, once the configuration is read (declared before what writes to them).
  std::unique_ptr<DayLog> trace_log;
  std::unique_ptr<DayLog> station_log;
  ExchangeTrace trace{nullptr, [this] { return now(); }, [this] { return waiter.Now(); }};
  Waiter waiter;
  SupplyLink supply;
  SupplyCommands commands;
  MeterLink meter;
  UnitJournal journal{program_folder};
  Connection connection;
  // Held for the whole run beside the records: one station to a folder (declared before the
  // records, so it goes after them).
  QLockFile records_lock{QDir(program_folder).filePath(QLatin1String(RecordsFile::kFileName)) + QStringLiteral(".lock")};
  Records records;
  // The records' whole check and the day's backup (nothing is written before the check).
  RecordsUpkeep upkeep;
  StationConfig config;
  HeaderFields header;
  TestTable voltage_table{TestTable::Kind::kVoltage};
  TestTable current_table{TestTable::Kind::kCurrent};
  TestTable as_found_voltage{TestTable::Kind::kVoltage};
  TestTable as_found_current{TestTable::Kind::kCurrent};
  StationState state;
  WizardState wizard_state;
  ExchangeGuard guard{[this] {
    Changed();
    ShowNotices();
  }};
  StageContext context;
  CalibrationLoop loop{context};
  DefineStage define{context};
  Recalibration recalibration{context, loop};
  Verification verification{context};
  MeasurementStages measurement_stages{context, recalibration, verification};
  Wizard wizard{context, *this};
  ReportPrinter report_printer{context, program_folder, {}};
  EepromEditor eeprom{commands, waiter, connection, records.eeprom, ui, guard};
  // Sending to and reading from the line's central server (declared after the records: it
  // goes first).
  std::unique_ptr<CentralRecords> central;
  std::unique_ptr<CentralReader> central_reader;
  std::unique_ptr<StationHeartbeat> heartbeat;
  UnitBrowser browser{records.queries};
  UnitStatistics statistics{records.queries, [this] { return today(); }, [this](const QString& text) { ui.ShowMessage(text); }};
  // The exchanges of the unit shown in the day's trace ("Trace…").
  UnitTrace unit_trace;
  // Reads the unit shown into unit_trace: the live unit's today, a stored unit's on its test
  // day and today.
  void LoadUnitTrace();
  // A recall from this station's own history of report saves.
  ReferenceRecall recall{records.queries, [this] { return today(); }, [this](const QString& text) { ui.ShowMessage(text); }};

 private:
  // ConnectionEvents
  void SerialRead(const QString& serial) override;
  void ModelSelected(const SupplyModelInfo* model) override;
  void RatingRead(Tables tables) override { RebuildTables(tables); }
  void SetBusy(bool busy) override { ui.SetBusy(busy); }
  void Notice(const QString& text) override;
  // Where the browser and the statistics read: the station's own file or every station's
  // central records (only when a server is named).
  RecordsQueries& Queries(bool all_stations);
  // The lowest TUR of each table as built now, for the status bar.
  void SummariseTur();
  // The axis end labels for the rating and the number of spots.
  void SetAxisEnds();
  // Without CentralDB, a file that has an outbox says in the status line how much waits.
  void WatchUnsentOutbox();
  // Tells what waits to be told (the central server's refusals, a cut unit back on the
  // port) once no device action runs.
  void ShowNotices();
  // The last unit saved and printed here and its verdict, for the line's server.
  QString last_unit_;
  QString last_verdict_;
  // A typed Output failed in the table of a stage (1 voltage, 2 current).
  void ManualOutputFailed(int stage);

  // WizardStages
  void RunDefineStage() override { define.Run(); }
  void RunVoltageStage() override { measurement_stages.VoltageStage(); }
  void RunCurrentStage() override { measurement_stages.CurrentStage(); }

  // What browsing replaces of the live unit, given back when it ends.
  struct BeforeBrowsing {
    int spots_index = kDefaultSpotsIndex;
    bool meter_used = false;
    QString unit_sn;                                // the unit on the port
    std::array<QString, HeaderFields::kCount> header;  // the live header's texts
    std::array<TestTable::Rows, 2> as_found;        // its tables as found, and their verdicts
    std::array<bool, 2> as_found_pass{};
  } before_browsing_;
  // The model the current chart's range was last set for: the operator's range stays until
  // the model changes.
  const SupplyModelInfo* chart_range_model_ = nullptr;
  // Messages not told yet, each once.
  QStringList notices_;
  // The unit a cut left unfinished was named when it came back on the port (once a run).
  bool cut_unit_told_ = false;
  // Trace lines the disk did not take, as last told (a new cause is told once).
  DayLog::Drops trace_drops_told_;
};

}  // namespace cal
