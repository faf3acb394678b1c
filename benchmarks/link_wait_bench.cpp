// Twenty supply exchanges against a silent pseudo-terminal, each waiting its full 0.2 s
// time limit: a waiting station must use (almost) no CPU.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "base/gui_event_pump.h"
#include "base/waiter.h"
#include "link/qt_serial_transport.h"
#include "link/supply_link.h"
#include "pseudo_terminal.h"

namespace {

// Adds user and system CPU time of the whole process from getrusage, each timeval as seconds plus
// microseconds times 1e-6, so 1 s and 250000 µs give 1.25 s.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  cal::PseudoTerminal silent_supply;
  if (!silent_supply.ok()) {
    std::fprintf(stderr, "no pseudo-terminal available\n");
    return 1;
  }
  cal::GuiEventPump pump;
  cal::RunFlags flags;
  // The callback ends the process with exit code 2 at once.
  cal::Waiter waiter(pump, flags, [] { std::_Exit(2); });
  cal::QtSerialTransport comm1(QSerialPort::OneStop);
  comm1.SetPort(1, silent_supply.device());
  cal::SupplyLink link(comm1, waiter);

  constexpr int kExchanges = 20;
  QElapsedTimer wall;
  wall.start();
  const double cpu0 = CpuSeconds();
  int empty_replies = 0;
  // Each command to the silent port ends empty once its 0.2 s limit runs out, so twenty of them
  // take about 4 s of wall time.
  for (int i = 0; i < kExchanges; ++i) {
    if (link.SendSupplyCommand(QStringLiteral("GMAX"), QString(), 9, 0.2f).isEmpty()) ++empty_replies;
  }
  const double cpu = CpuSeconds() - cpu0;
  const double wall_s = static_cast<double>(wall.nsecsElapsed()) * 1e-9;
  // CPU as a percentage of wall time: 0.04 s of CPU over 4 s of wall gives 1 %, under the 2 %
  // target; only below 2 % does the exit code become 0.
  const double share = 100.0 * cpu / wall_s;
  std::printf("link_wait_bench: %d exchanges, 0.2 s limit, silent supply (%d empty replies)\n",
              kExchanges, empty_replies);
  std::printf("  wall %.3f s, cpu %.4f s, cpu/wall %.2f %% (target < 2 %%): %s\n", wall_s, cpu,
              share, share < 2.0 ? "OK" : "TOO HIGH");
  return share < 2.0 ? 0 : 1;
}
