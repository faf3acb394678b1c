// The report of a calibrated 40-spot unit, from the print command to the closed PDF file
// (records saved, page drawn, file written).
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/station.h"
#include "support/station_peer.h"
#include "quiet_ui.h"
#include "virtual_bench.h"

int main(int argc, char* argv[]) {
  // The offscreen platform lets the report's page be drawn with fonts but without a window.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QTemporaryDir folder;
  QuietUi ui;
  cal::VirtualEventPump pump;
  cal::VirtualBench bench(pump, 1, 31);
  // The last argument ends the process with status 2, which keeps it apart from status 1, the
  // result of a failed start, a failed print or a slow median.
  cal::Station station(folder.path(), bench.comm1(), bench.comm2(), pump, ui, [] { std::_Exit(2); });
  if (!station.Start()) return 1;
  station.OnMainClicked();
  station.OnMainClicked();
  bench.SetShorted(true);
  station.OnMainClicked();

  std::vector<double> ms;
  // Seven timed prints: after sorting, ms[7 / 2] = ms[3] is the median and ms.back() is the
  // slowest.
  for (int i = 0; i < 7; ++i) {
    QElapsedTimer timer;
    timer.start();
    if (!cal::test::StationPeer::Core(station).PrintReport()) return 1;
    ms.push_back(static_cast<double>(timer.nsecsElapsed()) * 1e-6);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("report_bench: KVR-1105, 40 spots, print command to closed PDF\n");
  std::printf("  median %.1f ms, slowest %.1f ms (target < 300 ms)\n", ms[ms.size() / 2], ms.back());
  // Only the median decides the exit status; the slowest run is printed but not checked.
  return ms[ms.size() / 2] < 300.0 ? 0 : 1;
}
