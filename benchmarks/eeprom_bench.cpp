// A full EEPROM read on kvr-bench in real time, against the line time of its 1443-byte reply
// at 9600 baud, 8N1 (10 bits a byte): the read must be bound by the line, not the station.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "kvr_bench_process.h"

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QTemporaryDir folder;
  QProcess bench;
  if (!StartKvrBench(bench, {QStringLiteral("--model"), QStringLiteral("1"), QStringLiteral("--ini"),
                             folder.filePath(QStringLiteral("Calibration.ini"))})) {
    std::fprintf(stderr, "eeprom_bench: kvr-bench did not start\n");
    return 1;
  }
  RealPortStation real(folder.path());
  cal::Station& station = real.station;
  if (!station.Start()) return 1;

  constexpr double kLineTime = 1443 * 10 / 9600.0;
  constexpr int kReads = 3;
  double best = 1e9;
  for (int i = 0; i < kReads; ++i) {
    QElapsedTimer wall;
    wall.start();
    station.eeprom().Read();
    best = std::min(best, static_cast<double>(wall.nsecsElapsed()) * 1e-9);
    if (!station.eeprom().read_is_current()) {
      std::fprintf(stderr, "eeprom_bench: the read failed\n");
      return 1;
    }
  }
  bench.kill();
  bench.waitForFinished(5000);
  const double over = 100.0 * (best - kLineTime) / kLineTime;
  std::printf("eeprom_bench: full EEPROM read on kvr-bench, best of %d: %.3f s; line time %.3f s; "
              "%+.1f %% (target within 5 %%)\n",
              kReads, best, kLineTime, over);
  return over < 5.0 ? 0 : 1;
}
