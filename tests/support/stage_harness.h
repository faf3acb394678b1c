#pragma once

#include <QDir>
#include <QTemporaryDir>

#include "app/station_core.h"
#include "support/fake_ui.h"
#include "support/scripted_transport.h"
#include "virtual_bench.h"
#include "records/records.h"

namespace cal::test {

// The station's own object graph on the simulated supply and meter, on virtual time, with
// a records file in a temporary folder and a scripted window, for tests that drive a stage
// or a part of one directly. The names below are the graph's parts.
class StageHarness {
 public:
  explicit StageHarness(int model = 0, uint32_t seed = 1) : bench(pump, model, seed) {
    core.today = [] { return QDate(2026, 3, 7); };
    records.OpenOrCreate(QDir(folder.path()).filePath(QStringLiteral("Calibration.dt")));
    core.LoadTexts();
    core.state.spots_index = kDefaultSpotsIndex;  // 40 spots
    flags.step_failed = true;
  }

  // Reads the unit's serial number and rating, as choosing the supply's port does.
  void Connect() { connection.SelectSupplyPort(0); }
  // Starts a stage's work: no failure, full delays.
  void BeginStage() { flags.step_failed = false; }

  QTemporaryDir folder;
  VirtualEventPump pump;
  VirtualBench bench;
  FakeUi ui;
  StationCore core{folder.path(), bench.comm1(), bench.comm2(), pump, ui, EndProgramForTest};

  RunFlags& flags = core.flags;
  Waiter& waiter = core.waiter;
  SupplyCommands& commands = core.commands;
  Connection& connection = core.connection;
  Records& records = core.records;
  StationConfig& config = core.config;
  HeaderFields& header = core.header;
  WizardState& wizard = core.wizard_state;
  ExchangeGuard& guard = core.guard;
  QString& status = core.state.status_prompt;
  const QStringList& prompts = core.state.step_prompt;
  TestTable& voltage_table = core.voltage_table;
  TestTable& current_table = core.current_table;
  MeterLink& meter = core.meter;
  StageContext& context = core.context;
};

}  // namespace cal::test
