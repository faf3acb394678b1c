// Stage 1 and a sweep of the calibration loop over the voltage table, run twice on the same
// simulated unit: on virtual time (where the station itself costs nothing, so the run
// lasts exactly its delays and reply times) and in real time through QSerialPort on
// kvr-bench's pseudo-terminals. The difference is the station's own overhead.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

#include "app/station.h"
#include "support/station_peer.h"
#include "base/gui_event_pump.h"
#include "link/qt_serial_transport.h"
#include "pty_bench.h"
#include "quiet_ui.h"
#include "virtual_bench.h"

namespace {

constexpr int kModel = 0;
constexpr uint32_t kSeed = 2024;

struct Durations {
  double stage1 = 0;
  double sweep = 0;
};

// Runs stage 1 and the sweep on a started station; times them with its own clock.
Durations Run(cal::Station& station) {
  Durations d;
  station.OnHeaderEdited(cal::HeaderFields::kSerial, QStringLiteral("BENCH-0001"));
  double t0 = cal::test::StationPeer::Core(station).waiter.Now();
  cal::test::StationPeer::Core(station).define.Run();
  d.stage1 = cal::test::StationPeer::Core(station).waiter.Now() - t0;
  cal::CalibrationLoop& loop = cal::test::StationPeer::Core(station).loop;
  t0 = cal::test::StationPeer::Core(station).waiter.Now();
  cal::test::StationPeer::Core(station).flags.step_failed = false;
  for (int row = 59; row <= 83; ++row) {  // the 20 V model's voltage table, first cells
    loop.cal_cell = {row, row == 59 ? 2 : 1};
    const float volts = 0.8f * row + 0.2f * loop.cal_cell.cell - 46.6f;
    loop.CalibratePoint(QStringLiteral("V") + QString::number(volts, 'f', 1));
  }
  d.sweep = cal::test::StationPeer::Core(station).waiter.Now() - t0;
  cal::test::StationPeer::Core(station).flags.step_failed = true;
  return d;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QuietUi ui;
  auto never = [] { std::_Exit(2); };

  Durations ideal;
  {
    QTemporaryDir folder;
    cal::VirtualEventPump pump;
    cal::VirtualBench bench(pump, kModel, kSeed);
    cal::Station station(folder.path(), bench.comm1(), bench.comm2(), pump, ui, never);
    if (!station.Start()) return 1;
    ideal = Run(station);
  }

  Durations real;
  {
    QTemporaryDir folder;
    cal::PtyBench bench(kModel, kSeed);
    QFile ini(folder.filePath(QStringLiteral("Calibration.ini")));
    if (!bench.ok() || !ini.open(QIODevice::WriteOnly)) return 1;
    ini.write("COM1 = " + bench.supply_device().toLocal8Bit() + "\nCOM2 = " +
              bench.meter_device().toLocal8Bit() + "\n");
    ini.close();
    cal::GuiEventPump pump;
    cal::QtSerialTransport comm1(QSerialPort::OneStop);
    cal::QtSerialTransport comm2(QSerialPort::TwoStop);
    cal::Station station(folder.path(), comm1, comm2, pump, ui, never);
    if (!station.Start()) return 1;
    real = Run(station);
  }

  auto line = [](const char* what, double want, double got) {
    const double overhead = 100.0 * (got - want) / want;
    std::printf("  %-28s waits and replies %7.3f s, real %7.3f s, overhead %5.2f %% (target < 5 %%)\n",
                what, want, got, overhead);
    return overhead < 5.0;
  };
  std::printf("stage_bench: KVR-1010 on kvr-bench pseudo-terminals\n");
  const bool ok = line("stage 1", ideal.stage1, real.stage1) &
                  line("calibration sweep (25 pts)", ideal.sweep, real.sweep);
  return ok ? 0 : 1;
}
