#pragma once

#include <QDir>
#include <QTemporaryDir>

#include "calibration/stage_context.h"
#include "support/fake_ui.h"
#include "support/scripted_transport.h"
#include "virtual_bench.h"

namespace cal::test {

// The pieces a stage works with, wired to the simulated supply and meter on virtual time,
// a records file in a temporary folder and a scripted window.
class StageHarness : private ConnectionEvents {
 public:
  explicit StageHarness(int model = 0, uint32_t seed = 1) : bench(pump, model, seed) {
    records.OpenOrCreate(QDir(folder.path()).filePath(QStringLiteral("Calibration.dt")));
    for (const char* prompt : {"Will original base data write into KVR",
                               "Will SN , Max Output V & I and basic data write to DUT",
                               "Calibration Voltage (Output terminals must be open)",
                               "Calibration Voltage (Output voltage must is off)",
                               "Calibration Current (Output terminals must be short)",
                               "Calibration Current (Output voltage must is on)"}) {
      prompts << QLatin1String(prompt);
    }
    flags.step_failed = true;
  }

  // Reads the unit's serial number and rating, as choosing the supply's port does.
  void Connect() { connection.SelectSupplyPort(0); }
  // Starts a stage's work: no failure, full delays.
  void BeginStage() { flags.step_failed = false; }

  QTemporaryDir folder;
  VirtualEventPump pump;
  VirtualBench bench;
  RunFlags flags;
  Waiter waiter{pump, flags, EndProgramForTest};
  SupplyLink link{bench.comm1(), waiter};
  SupplyCommands commands{link, waiter};
  Connection connection{commands, bench.comm1(), bench.comm2(), *this};
  RecordsDb records;
  StationConfig config;
  HeaderFields header{records};
  WizardState wizard;
  ExchangeGuard guard{nullptr};
  FakeUi ui;
  QString status;
  QStringList prompts;
  TestTable voltage_table{TestTable::Kind::kVoltage};
  TestTable current_table{TestTable::Kind::kCurrent};
  MeterLink meter{bench.comm2(), waiter};
  int spots = 40;
  StageContext context{commands,      waiter,        connection, header, records,
                       config,        wizard,        guard,         ui,         status, prompts,
                       voltage_table, current_table, meter,      [this] { return spots; },
                       [this] { RebuildTables(Tables::kBoth); }, [this] { ++prints; },
                       [] { return QDate(2026, 3, 7); }};
  int prints = 0;
  int rating_reads = 0;

 private:
  void SerialRead(const QString& serial) override {
    header.SetText(HeaderFields::kSerial, serial);
    header.LookUpClientModel();
  }
  void ModelSelected(const SupplyModelInfo*) override {}
  void RatingRead(Tables tables) override {
    ++rating_reads;
    RebuildTables(tables);
  }
  void RebuildTables(Tables tables) {
    if (tables != Tables::kCurrent) voltage_table.BuildForRating(connection.rated_voltage(), spots);
    if (tables != Tables::kVoltage) current_table.BuildForRating(connection.rated_current(), spots);
  }
  void SetBusy(bool busy) override { ui.SetBusy(busy); }
  void Notice(const QString& text) override { status = text; }
};

}  // namespace cal::test
