#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/station.h"
#include "config/calibration_ini.h"
#include "support/fake_ui.h"
#include "support/raw_records_file.h"
#include "support/scripted_transport.h"
#include "virtual_bench.h"

namespace cal::test {

// The whole station on the simulated bench, with a records file in a temporary folder, a
// scripted window and a fixed calendar.
struct BenchStation {
  BenchStation(int model, uint32_t seed) : bench(pump, model, seed) {
    station.SetToday([] { return QDate(2026, 3, 7); });
  }

  // The operator's road: three presses of "Next   >", the terminals shorted for the third.
  void Calibrate() {
    station.OnMainClicked();
    station.OnMainClicked();
    bench.SetShorted(true);
    station.OnMainClicked();
  }

  // The station folder's Calibration.ini, written before Start reads it; the bench is wired
  // with the shunt it names, as a line's would be.
  void WriteIni(const QByteArray& contents) {
    QFile ini(QDir(folder.path()).filePath(QStringLiteral("Calibration.ini")));
    if (ini.open(QIODevice::WriteOnly)) ini.write(contents);
    bench.SetShuntOhms(ParseCalibrationIni(contents).config.shunt_ohms);
  }

  // Presses "Next   >" where the stage must be refused before anything is sent: what the
  // operator was told, and whether a frame or a meter line went out all the same.
  struct Press {
    QStringList told;
    bool sent = false;
  };
  Press PressNext() {
    const qsizetype frames = bench.supply_frames().size();
    const qsizetype lines = bench.meter_lines().size();
    ui.messages.clear();
    station.OnMainClicked();
    return {ui.messages, bench.supply_frames().size() != frames || bench.meter_lines().size() != lines};
  }

  // Every row a query of the records file gives, its columns joined by '|'.
  QStringList Query(const QByteArray& sql) {
    return RawRecordsFile(QDir(folder.path()).filePath(QStringLiteral("Calibration.dt"))).Rows(sql);
  }
  // The reports kept as PDFs.
  QStringList Reports() const {
    return QDir(QDir(folder.path()).filePath(QStringLiteral("Reports"))).entryList(QDir::Files);
  }

  QTemporaryDir folder;
  VirtualEventPump pump;
  VirtualBench bench;
  FakeUi ui;
  Station station{folder.path(), bench.comm1(), bench.comm2(), pump, ui, EndProgramForTest};
};

}  // namespace cal::test
