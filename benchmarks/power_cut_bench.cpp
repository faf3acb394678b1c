// Power cuts on real ports: the station in a process of its own runs KVR-1105 units on
// kvr-bench in real time and is killed with SIGKILL at a few points (the day's backup, stage
// 1's copy of the unit as received, the report save's commit); each time it is
// started again on the same folder. Printed per cut: when it fell, how long the restart took
// to be ready, whether the records passed their check with every save whole, and what the
// operator was told.
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "kvr_bench_process.h"
#include "support/raw_records_file.h"
#include "support/unit_shapes.h"

namespace {

struct Outcome {
  bool killed = false;
  bool done = false;
  double seconds = 0.0;
  QStringList lines;
};

Outcome RunStation(const QString& folder, const QStringList& extra) {
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QElapsedTimer wall;
  wall.start();
  child.start(QStringLiteral(POWER_CUT_STATION_PATH), QStringList{folder} + extra);
  Outcome out;
  if (!child.waitForFinished(600000)) {
    child.kill();
    child.waitForFinished();
  }
  out.seconds = static_cast<double>(wall.nsecsElapsed()) * 1e-9;
  out.killed = child.exitStatus() == QProcess::CrashExit;
  out.lines = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
  out.done = out.lines.contains(u"done");
  return out;
}

// Every unit with its verdict, its report rows and its references, or with none of them (a
// unit whose stages failed keeps no U per point: those rows are not counted); no report row of
// no unit; the file's check passed.
QString RecordsVerdict(const QString& folder, const QString& report_rows) {
  cal::test::RawRecordsFile file(QDir(folder).filePath(QStringLiteral("Calibration.dt")));
  const QString check = file.Column("PRAGMA quick_check");
  if (check != u"ok") return QStringLiteral("check: ") + check;
  for (const QString& shape : file.Rows(cal::test::kUnitShapes)) {
    const QStringList f = shape.split(u'|');  // SN, verdict, REPORT, UnitPoints, UnitReferences, AsFound
    const bool whole = f.value(1) == u"1" && f.value(2) == report_rows && f.value(4) == u"1";
    const bool absent = f.value(1) == u"0" && f.value(2) == u"0" && f.value(3) == u"0" && f.value(4) == u"0";
    if (!whole && !absent) return QStringLiteral("a partial save: ") + shape;
  }
  if (file.Column(cal::test::kOrphanRows) != u"0") return QStringLiteral("report rows of no unit");
  return QStringLiteral("whole");
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("station"));
  const QString control = dir.filePath(QStringLiteral("control"));
  QDir().mkpath(folder);
  if (::mkfifo(QFile::encodeName(control).constData(), 0600) != 0) {
    std::fprintf(stderr, "power_cut_bench: no control pipe\n");
    return 1;
  }
  QProcess bench;
  if (!StartKvrBench(bench, {QStringLiteral("--model"), QStringLiteral("1"), QStringLiteral("--seed"), QStringLiteral("31"),
                             QStringLiteral("--ini"), QDir(folder).filePath(QStringLiteral("Calibration.ini")),
                             QStringLiteral("--control"), control})) {
    std::fprintf(stderr, "power_cut_bench: kvr-bench did not start\n");
    return 1;
  }
  const QStringList real{QStringLiteral("--real"), control};
  std::printf("power_cut_bench: KVR-1105 units on kvr-bench in real time, cut with SIGKILL\n");
  const Outcome first = RunStation(folder, QStringList{"--day", "2026-03-06", "--unit"} + real);
  if (!first.done) {
    std::fprintf(stderr, "power_cut_bench: the uncut unit did not end:\n%s\n", qPrintable(first.lines.join(u'\n')));
    return 1;
  }
  std::printf("  uncut unit: %.1f s\n", first.seconds);
  const QString report_rows = cal::test::RawRecordsFile(QDir(folder).filePath(QStringLiteral("Calibration.dt")))
                                  .Rows(cal::test::kUnitShapes)
                                  .value(0)
                                  .section(u'|', 2, 2);
  struct Cut {
    const char* where;
    const char* day;  // a new day: the start makes that day's backup
    const char* after;
    const char* pattern;
    int n;
  };
  const Cut cuts[] = {{"the day's backup", "2026-03-07", "start", ".partial]", 5},
                      {"stage 1's copy as received", "2026-03-07", "unit", "sql INSERT INTO \"EepromBackup\"", 80},
                      {"the report save's commit", "2026-03-07", "print", "write [Calibration.dt]", 10}};
  bool all_whole = true;
  for (const Cut& cut : cuts) {
    const Outcome cut_run = RunStation(folder, QStringList{"--day", cut.day, "--unit", "--after", cut.after, "--kill",
                                                           cut.pattern, QString::number(cut.n)} + real);
    const Outcome restart = RunStation(folder, QStringList{"--day", cut.day} + real);
    const QString records = RecordsVerdict(folder, report_rows);
    all_whole = all_whole && cut_run.killed && restart.done && records == u"whole";
    const QString ready = restart.lines.filter(QStringLiteral("started in ")).value(0).mid(11);
    const QStringList told = restart.lines.filter(QStringLiteral("told: "));
    std::printf("  cut in %s: %s after %.1f s; restart ready in %s, records %s%s\n", cut.where,
                cut_run.killed ? "killed" : "NOT KILLED", cut_run.seconds, qPrintable(ready), qPrintable(records),
                told.isEmpty() ? "" : qPrintable(QStringLiteral("; told: ") + told.join(u" / ").left(140)));
    if (!cut_run.killed) std::printf("    the run said: %s\n", qPrintable(cut_run.lines.join(u" / ").left(400)));
  }
  bench.kill();
  bench.waitForFinished(5000);
  std::printf("  %s\n", all_whole ? "every cut left the records whole" : "FAILED: a cut left the records not whole");
  return all_whole ? 0 : 1;
}
