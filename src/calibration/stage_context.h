#pragma once

#include <QDate>
#include <QString>
#include <functional>
#include <initializer_list>

#include "config/calibration_ini.h"
#include "calibration/header_fields.h"
#include "records/eeprom_store.h"
#include "records/unit_journal.h"
#include "records/unit_records.h"
#include "config/station_ui.h"
#include "base/exchange_guard.h"
#include "base/waiter.h"
#include "calibration/meter_link.h"
#include "calibration/wizard_state.h"
#include "link/connection.h"
#include "link/supply_commands.h"
#include "tables/test_table.h"

namespace cal {

inline const QString kSelectModel = QStringLiteral("Plese select ' Max Output V & I ' .");

// The test spots the report's page holds: only a unit verified with them can be printed.
inline constexpr int kReportSpots = 40;

// The failure texts of the three stages.
inline const QString kDefineFailed = QStringLiteral("Define failed !");
inline const QString kVoltageFailed = QStringLiteral("Cal.V failed !");
inline const QString kCurrentFailed = QStringLiteral("Cal.C failed !");

// What the wizard's stages work with: the devices, the records, the header, the limits,
// the tables and the wizard's own state.
struct StageContext {
  SupplyCommands& commands;
  Waiter& waiter;
  Connection& connection;
  HeaderFields& header;
  UnitRecords& records;
  EepromStore& eeprom_store;
  const StationConfig& config;
  WizardState& wizard;
  ExchangeGuard& guard;
  StationUi& ui;
  QString& status_prompt;
  const QStringList& step_prompt;
  TestTable& voltage_table;
  TestTable& current_table;
  // The tables as found: measured before a walk changes the unit, when "As found" is ticked.
  TestTable& as_found_voltage;
  TestTable& as_found_current;
  MeterLink& meter;
  // The unit in work, while a stage writes into it: what a cut leaves behind.
  UnitJournal& journal;
  std::function<int()> spots;             // the number of test spots chosen
  std::function<void()> rebuild_tables;   // both test tables afresh, for a new unit
  std::function<void()> print_report;     // the print command
  std::function<QDate()> today;           // the calendar date records and reports carry
  std::function<QDateTime()> now;         // the wall clock: saves' and backups' times, never a duration
  // A training station's virtual bench, told what a hand would do on a real one ("open" and
  // "short" for the terminals, "unit" for the next unit); empty on a real bench. Its
  // reports are marked "TRAINING".
  std::function<void(const QString&)> training_bench;
  bool training() const { return static_cast<bool>(training_bench); }
  // A marker in the day's exchange trace: what the station did between the exchanges
  // (a stage's start and end, Stop, the unit, the verdict).
  std::function<void(const QString&)> mark = [](const QString&) {};

  bool step_failed() const { return waiter.flags().step_failed; }
  // A failure setter: the running stage unwinds and its text is shown at its end.
  void Fail(const QString& text) {
    waiter.flags().step_failed = true;
    wizard.fail_text = text;
  }
  // A failure whose cause the operator is told at once, in the status line and a message
  // (not after a Stop: the operator ended the stage).
  void Fail(const QString& text, const QString& cause);
  // Tells the operator something the stage found, in the status line and a message (not
  // after a Stop).
  void Tell(const QString& text);
  // A failure because the supply's answer to `what` ("\"VOLT\" at V12.5") was missing or
  // unusable: the cause names the command, what came back, and a lost port.
  void FailExchange(const QString& text, const QString& what, const QString& reply = {});
  // Whether the meter's device went away (an adapter pulled) during the stage's exchanges:
  // then the stage fails at once, the operator told, unless it has already stopped.
  bool MeterPortLost(const QString& fail_text);
  // The cause FailExchange tells.
  QString ExchangeCause(const QString& what, const QString& reply) const;
  // The stage's end, whatever it was: the supply's output back to its rest state (5.0 V,
  // 0.10 A), so nobody unclamps leads with amperes flowing.
  void RestOutput();
  // Brings the output to 1.0 V (1.00 A) and waits for the display to follow; false (the
  // stage failed, the operator told the likely cause) when it does not.
  bool OutputSettles(bool current, const QString& fail_text);
  // A stage starts its work: clear of failures, unless "Stop" came since its press.
  void BeginStageWork() { waiter.flags().step_failed = wizard.stop_pressed; }

  // Runs an operator's device action unless a stage or another one runs; the window shows
  // the busy state before the first wait. False when it did not run.
  bool RunExchange(const std::function<void()>& exchange);

  // The unit's work begins: the journal is on the disk before the first write (false, the
  // stage failed and the operator told, when it cannot be), and goes when the work ends.
  bool BeginUnitWork(const QString& fail_text, UnitJournal::Entry entry);
  void EndUnitWork() { journal.Close(); }

  // Writes one EEPROM row ("SEEP"); after a failure or a Stop nothing is sent and the reply
  // is empty.
  QString WriteEepromRow(const QString& data, float time_limit = kSeep.time_limit);

  // The model the stages work for; false (the stage failed, the operator told) when none
  // is selected.
  bool RequireModel(const QString& fail_text);
  // Reads the rating again inside a stage. False (the stage failed, the operator told) when
  // the unit does not answer while its rating came from it, or reports another rating.
  bool RatingHolds(Tables tables, const QString& fail_text);

  void Changed() { ui.StateChanged(); }
  TestTable::Limits VoltageOutLimits() const {
    return {config.limits[kVLimitOutDn], config.limits[kVLimitOutUp]};
  }
  TestTable::Limits CurrentOutLimits() const {
    return {config.limits[kCLimitOutDn], config.limits[kCLimitOutUp]};
  }

  // A header field that must not be empty, and what the operator is told when it is.
  struct RequiredField {
    int field;
    const char* message;
  };
  // The first empty field of the list gets its message and the focus; true when none is.
  bool FieldsFilled(std::initializer_list<RequiredField> fields);

  // The unit's serial number for its records and report: the number the unit carries (as
  // its read gives it back) once it has one, otherwise the header's.
  QString UnitSerial() const;
  // The unit's SNs row as a unit-record save writes it.
  UnitRecords::UnitRow UnitRow() const;
  // Empties a table as found (0 voltage, 1 current) to its table's settings: not measured,
  // and what it was measured after gone with it (a table already adjusted stays so).
  void ClearAsFound(int index);
  // Why the Equipment text contradicts the reference meter (it names a serial number other
  // than MeterSerial); empty when it does not, or MeterSerial is not set.
  QString EquipmentContradiction() const;
  // Why guarded acceptance cannot judge the tables of a unit of `model` with `spots` test
  // spots under the configured references: no accuracy data for MeterModel, or points whose
  // guarded zone is narrower than one count (named, with the shunt that would lift them).
  // Empty when it can, and under the simple rule.
  QString GuardedRuleProblem(const SupplyModelInfo& model, Tables tables, int spots) const;
  // What the unit on the bench is measured with and judged by: the configured references,
  // the meter as it last named itself, the decision rule.
  ReferenceRecord References() const;
  // Stores a stage's duration (minutes since t0, to 0.01) when it is above 0 and the unit
  // has a serial number; the row is created when missing. False when the records refused
  // (the operator has been told).
  bool StoreStageTime(UnitRecords::StageTime stage, double t0);
  // Tells the operator that a records save failed, and why.
  void RecordsFailed();
};

}  // namespace cal
