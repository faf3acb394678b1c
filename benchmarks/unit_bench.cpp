// One whole KVR-1105 unit, 40 spots, all three stages, without and with its tables as found,
// and without and with the day's exchange trace: first on virtual time (the run then lasts
// exactly the waits and reply times the procedures prescribe), then in real time against
// kvr-bench in its own process, so this process's CPU time is the station's alone. Each unit's
// report is kept and its foot block printed.
#include <sys/resource.h>

#include <QDir>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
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

// A whole unit, first on virtual time, then on kvr-bench in real time; its report kept.
struct UnitFigures {
  double prescribed = 0.0;
  double wall = 0.0;
  double cpu = 0.0;
  bool virtual_pass = false;
  bool real_pass = false;
  QString report;       // the kept report's text, both pages
  qint64 trace_bytes = 0;  // the unit's exchange trace, uncompressed
};

bool RunUnit(bool as_found, bool traced, UnitFigures& f) {
  auto never = [] { std::_Exit(2); };
  {
    QTemporaryDir folder;
    QuietUi ui;
    cal::VirtualEventPump pump;
    cal::VirtualBench bench(pump, kModel, kSeed);
    cal::Station station(folder.path(), bench.comm1(), bench.comm2(), pump, ui, never);
    if (!station.Start()) return false;
    station.OnAsFoundToggled(as_found);
    const double t0 = pump.Now();
    Calibrate(station, [&] { bench.SetShorted(true); });
    f.prescribed = pump.Now() - t0;
    f.virtual_pass = ui.verdict;
  }

  QTemporaryDir folder;
  const QString ini = folder.filePath(QStringLiteral("Calibration.ini"));
  QProcess bench;
  if (!StartKvrBench(bench, {QStringLiteral("--model"), QString::number(kModel), QStringLiteral("--seed"),
                             QString::number(kSeed), QStringLiteral("--ini"), ini})) {
    std::fprintf(stderr, "unit_bench: kvr-bench did not start\n");
    return false;
  }
  if (!traced) {
    QFile file(ini);
    if (!file.open(QIODevice::Append) || file.write("TraceDays = 0\r\n") < 0) return false;
  }
  RealPortStation real(folder.path());
  cal::Station& station = real.station;
  if (!station.Start()) return false;
  station.OnAsFoundToggled(as_found);
  QElapsedTimer wall;
  wall.start();
  const double cpu0 = CpuSeconds();
  Calibrate(station, [&] {
    bench.write("short\n");
    bench.waitForBytesWritten(1000);
    while (!bench.readAll().contains("terminals shorted") && bench.waitForReadyRead(1000)) {
    }
  });
  f.wall = static_cast<double>(wall.nsecsElapsed()) * 1e-9;
  f.cpu = CpuSeconds() - cpu0;
  f.real_pass = real.ui.verdict;
  for (const QFileInfo& log : QDir(folder.filePath(QStringLiteral("Logs"))).entryInfoList({QStringLiteral("trace-*")})) {
    f.trace_bytes += log.size();
  }
  station.OnHeaderEdited(cal::HeaderFields::kClientModel, QStringLiteral("PSU-1105"));
  station.OnPrintClicked();
  bench.kill();
  bench.waitForFinished(5000);
  const QStringList reports = QDir(folder.filePath(QStringLiteral("Reports"))).entryList(QDir::Files);
  if (!reports.isEmpty()) {
    QProcess text;
    text.start(QStringLiteral("pdftotext"),
               {QStringLiteral("-layout"), folder.filePath(QStringLiteral("Reports/") + reports.front()), QStringLiteral("-")});
    if (text.waitForFinished(30000)) f.report = QString::fromUtf8(text.readAllStandardOutput());
  }
  return true;
}

// The report's page of U and TUR of a unit verified through a shunt of `ohms`, on virtual
// time: the rows of its table as pdftotext lays them out.
QStringList UncertaintyTable(double ohms) {
  auto never = [] { std::_Exit(2); };
  QTemporaryDir folder;
  QFile ini(folder.filePath(QStringLiteral("Calibration.ini")));
  if (!ini.open(QIODevice::WriteOnly)) return {};
  ini.write(QStringLiteral("ShuntOhms = %1\r\nShuntUncertainty = 0.02\r\n").arg(ohms).toLatin1());
  ini.close();
  QuietUi ui;
  cal::VirtualEventPump pump;
  cal::VirtualBench bench(pump, kModel, kSeed);
  bench.SetShuntOhms(ohms);
  cal::Station station(folder.path(), bench.comm1(), bench.comm2(), pump, ui, never);
  if (!station.Start()) return {};
  Calibrate(station, [&] { bench.SetShorted(true); });
  station.OnHeaderEdited(cal::HeaderFields::kClientModel, QStringLiteral("PSU-1105"));
  station.OnPrintClicked();
  const QStringList reports = QDir(folder.filePath(QStringLiteral("Reports"))).entryList(QDir::Files);
  if (reports.isEmpty()) return {};
  QProcess text;
  text.start(QStringLiteral("pdftotext"),
             {QStringLiteral("-layout"), folder.filePath(QStringLiteral("Reports/") + reports.front()), QStringLiteral("-")});
  if (!text.waitForFinished(30000)) return {};
  const QString all = QString::fromUtf8(text.readAllStandardOutput());
  const qsizetype page = all.indexOf(QStringLiteral("CALIBRATION REPORT: UNCERTAINTY"));
  QStringList rows;
  bool in_table = false;
  for (const QString& line : all.mid(page).split(u'\n')) {
    if (line.contains(u"Voltage (V)")) in_table = true;
    if (line.trimmed().startsWith(u"U : expanded")) break;
    if (in_table && !line.trimmed().isEmpty()) rows << line;
  }
  return rows;
}

}  // namespace

int main(int argc, char* argv[]) {
  // The report is drawn with the window system's fonts, without a window.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  bool ok = true;
  std::printf("unit_bench: KVR-1105, 40 spots, stages 1 to 3 on kvr-bench\n");
  const struct {
    bool as_found;
    bool traced;
  } runs[] = {{false, false}, {false, true}, {true, true}};
  UnitFigures untraced;
  for (const auto& run : runs) {
    const bool as_found = run.as_found;
    UnitFigures f;
    if (!RunUnit(as_found, run.traced, f)) return 1;
    const double overhead = 100.0 * (f.wall - f.prescribed) / f.prescribed;
    const double cpu_share = 100.0 * f.cpu / f.wall;
    std::printf("  %s, %s: verdict %s (virtual %s)\n", as_found ? "with as found" : "without as found",
                run.traced ? "traced" : "trace off", f.real_pass ? "PASS" : "FAIL", f.virtual_pass ? "PASS" : "FAIL");
    std::printf("    wall %.2f s, prescribed waits and replies %.2f s, overhead %.2f %% (target < 5 %%)\n", f.wall,
                f.prescribed, overhead);
    std::printf("    station cpu %.3f s, %.2f %% of wall (target < 3 %%)\n", f.cpu, cpu_share);
    // The report's foot block (and, with as found, its second page's header).
    const QStringList lines = f.report.split(u'\n');
    for (const QString& line : lines) {
      const QString l = line.trimmed();
      if (l.startsWith(u"Reference :") || l.startsWith(u"Shunt :") || l.startsWith(u"Decision rule :") ||
          l.startsWith(u"TUR (") || l.startsWith(u"Ambient Temp") || l.startsWith(u"As found") ||
          l.startsWith(u"CALIBRATION REPORT") || l.contains(u"Serial No.") || l.contains(u"Model No.")) {
        std::printf("    | %s\n", qPrintable(l.simplified()));
      }
    }
    ok = ok && overhead < 5.0 && cpu_share < 3.0;
    if (!run.traced) untraced = f;
    if (run.traced && !as_found) {
      const double more_wall = 100.0 * (f.wall - untraced.wall) / untraced.wall;
      const double more_cpu = cpu_share - 100.0 * untraced.cpu / untraced.wall;
      const double day_mb = 200.0 * static_cast<double>(f.trace_bytes) / 1e6;
      std::printf("    the trace: %+.2f %% wall (target < 0.5 %%), %+.2f points of CPU share (target < 0.5), %lld bytes a "
                  "unit, %.1f MB a day of 200 units before compression (target < 50 MB)\n",
                  more_wall, more_cpu, static_cast<long long>(f.trace_bytes), day_mb);
      ok = ok && more_wall < 0.5 && more_cpu < 0.5 && day_mb < 50.0;
    }
  }
  // Each point's U and TUR as the report prints them, with the 1 mOhm and the 10 mOhm shunt.
  for (double ohms : {0.001, 0.01}) {
    const QStringList rows = UncertaintyTable(ohms);
    std::printf("  the report's U (k = 2) and TUR, shunt %g Ohm, ShuntUncertainty 0.02 %%:\n", ohms);
    for (const QString& row : rows) std::printf("    | %s\n", qPrintable(row));
    ok = ok && !rows.isEmpty();
  }
  return ok ? 0 : 1;
}
