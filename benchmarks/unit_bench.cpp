// One whole KVR-1105 unit, 40 spots, all three stages: first on virtual time (the run then
// lasts exactly the waits and reply times the procedures prescribe), then in real time
// against kvr-bench in its own process, so this process's CPU time is the station's alone.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "kvr_bench_process.h"
#include "virtual_bench.h"

namespace {

constexpr int kModel = 1;
constexpr uint32_t kSeed = 4242;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The operator's road: three presses of "Next   >", shorting the terminals before the third.
void Calibrate(cal::Station& station, const std::function<void()>& short_terminals) {
  station.OnMainClicked();
  station.OnMainClicked();
  short_terminals();
  station.OnMainClicked();
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  auto never = [] { std::_Exit(2); };

  double prescribed = 0.0;
  bool virtual_pass = false;
  {
    QTemporaryDir folder;
    QuietUi ui;
    cal::VirtualEventPump pump;
    cal::VirtualBench bench(pump, kModel, kSeed);
    cal::Station station(folder.path(), bench.comm1(), bench.comm2(), pump, ui, never);
    if (!station.Start()) return 1;
    const double t0 = pump.Now();
    Calibrate(station, [&] { bench.SetShorted(true); });
    prescribed = pump.Now() - t0;
    virtual_pass = ui.verdict;
  }

  QTemporaryDir folder;
  const QString ini = folder.filePath(QStringLiteral("Calibration.ini"));
  QProcess bench;
  if (!StartKvrBench(bench, {QStringLiteral("--model"), QString::number(kModel), QStringLiteral("--seed"),
                             QString::number(kSeed), QStringLiteral("--ini"), ini})) {
    std::fprintf(stderr, "unit_bench: kvr-bench did not start\n");
    return 1;
  }
  RealPortStation real(folder.path());
  cal::Station& station = real.station;
  const QuietUi& ui = real.ui;
  if (!station.Start()) return 1;
  QElapsedTimer wall;
  wall.start();
  const double cpu0 = CpuSeconds();
  Calibrate(station, [&] {
    bench.write("short\n");
    bench.waitForBytesWritten(1000);
    while (!bench.readAll().contains("terminals shorted") && bench.waitForReadyRead(1000)) {
    }
  });
  const double wall_s = static_cast<double>(wall.nsecsElapsed()) * 1e-9;
  const double cpu = CpuSeconds() - cpu0;
  bench.kill();
  bench.waitForFinished(5000);

  const double overhead = 100.0 * (wall_s - prescribed) / prescribed;
  const double cpu_share = 100.0 * cpu / wall_s;
  std::printf("unit_bench: KVR-1105, 40 spots, stages 1 to 3 on kvr-bench (verdict %s, virtual %s)\n",
              ui.verdict ? "PASS" : "FAIL", virtual_pass ? "PASS" : "FAIL");
  std::printf("  wall %.2f s, prescribed waits and replies %.2f s, overhead %.2f %% (target < 5 %%)\n",
              wall_s, prescribed, overhead);
  std::printf("  station cpu %.3f s, %.2f %% of wall (target < 3 %%)\n", cpu, cpu_share);
  return overhead < 5.0 && cpu_share < 3.0 ? 0 : 1;
}
