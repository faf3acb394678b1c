#include "link/exchange_trace.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <condition_variable>
#include <mutex>

#include "support/bench_station.h"
#include "support/station_peer.h"

namespace cal {
namespace {

const QDateTime kWall(QDate(2026, 3, 7), QTime(9, 30));

// A bench station whose wall clock stands still: its trace is the day's file of kWall.
struct TracedStation {
  TracedStation() { unit.station.SetClock([] { return kWall; }); }
  StationCore& core() { return test::StationPeer::Core(unit.station); }
  QList<ExchangeTrace::Line> Lines() {
    core().trace_log->Flush();
    QList<ExchangeTrace::Line> lines;
    const QByteArray text = DayLog::ReadDay(core().LogsFolder(), QStringLiteral("trace"), kWall.date());
    for (const QByteArray& raw : text.split('\n')) {
      if (raw.isEmpty()) continue;
      const std::optional<ExchangeTrace::Line> line = ExchangeTrace::Parse(raw);
      EXPECT_TRUE(line.has_value()) << raw.toStdString();  // never half a line
      if (line) lines << *line;
    }
    return lines;
  }
  test::BenchStation unit{1, 811};
};

QStringList Sent(const QList<ExchangeTrace::Line>& lines, const QString& port) {
  QStringList sent;
  for (const ExchangeTrace::Line& line : lines) {
    if (line.port == port) sent << line.sent;
  }
  return sent;
}

// Every exchange of a unit is in the day's trace in the order the devices received it, with
// how it ended; markers tell the stages, the unit and its verdict.
TEST(ExchangeTraceOnTheBench, EveryExchangeOfAUnitIsTracedInOrderWithItsOutcome) {
  TracedStation s;
  ASSERT_TRUE(s.unit.station.Start());
  // A reply scrambled, one that never comes, a port that went away: each read stops at its
  // first row.
  const struct {
    void (*fault)(VirtualBench&, bool);
  } faults[] = {
      {[](VirtualBench& b, bool on) { b.supply().faults().garbled = on; }},
      {[](VirtualBench& b, bool on) { b.supply().faults().silent = on; }},
      {[](VirtualBench& b, bool on) { on ? b.Unplug(VirtualBench::kSupplyPort) : b.Replug(VirtualBench::kSupplyPort); }},
  };
  for (const auto& f : faults) {
    f.fault(s.unit.bench, true);
    s.unit.station.OnReadSerialClicked();
    f.fault(s.unit.bench, false);
  }
  s.unit.station.OnReadSerialClicked();
  s.unit.Calibrate();
  const QList<ExchangeTrace::Line> lines = s.Lines();

  // What each device received, in order, is what the trace says was sent to it.
  QStringList frames;
  for (const QByteArray& frame : s.unit.bench.supply_frames()) frames << ExchangeTrace::Escape(frame + '\r');
  QStringList meter;
  for (const QByteArray& line : s.unit.bench.meter_lines()) meter << ExchangeTrace::Escape(line + '\n');
  QStringList supply_sent;  // the frames that left the station
  for (const ExchangeTrace::Line& line : lines) {
    if (line.port == u"supply COM1" && line.outcome != u"port error") supply_sent << line.sent;
  }
  ASSERT_GT(supply_sent.size(), 100);
  ASSERT_GT(meter.size(), 40);
  EXPECT_EQ(Sent(lines, QStringLiteral("meter COM2")), meter);

  double before = 0.0;
  QStringList markers;
  QStringList failed;
  for (int i = 0; i < lines.size(); ++i) {
    const ExchangeTrace::Line& line = lines[i];
    EXPECT_GE(line.monotonic, before) << i;
    before = line.monotonic;
    EXPECT_EQ(line.wall, kWall.toString(Qt::ISODateWithMs));
    if (line.is_marker()) {
      markers << line.marker;
    } else if (line.outcome != u"complete") {
      failed << line.outcome + QStringLiteral(": ") + line.sent + QStringLiteral(" < ") + line.received;
    }
  }
  EXPECT_EQ(supply_sent, frames);
  EXPECT_EQ(failed.size(), 3) << failed.join(u" / ").toStdString();
  EXPECT_TRUE(failed.value(0).startsWith(u"malformed: GEEP00156\\r < ")) << failed.value(0).toStdString();
  EXPECT_EQ(failed.value(1), u"timed out: GEEP00156\\r < ");
  EXPECT_EQ(failed.value(2), u"port error: GEEP00156\\r < ");
  const QString serial = s.unit.bench.supply().Serial();
  EXPECT_EQ(markers, (QStringList{QStringLiteral("unit ") + serial, QStringLiteral("unit ") + serial,
                                  QStringLiteral("stage 1 start: unit ") + serial, QStringLiteral("stage 1 end: done"),
                                  QStringLiteral("stage 2 start: unit ") + serial, QStringLiteral("stage 2 end: done"),
                                  QStringLiteral("stage 3 start: unit ") + serial, QStringLiteral("verdict PASS: unit ") + serial,
                                  QStringLiteral("stage 3 end: done")}))
      << markers.join(u" / ").toStdString();
}

// A trace writer stalled on a slow disk (or one that takes nothing) holds no exchange: the
// unit runs to its verdict in the same virtual time, the lines that found no room are
// counted, and the operator hears once that the trace lacks them.
TEST(ExchangeTraceOnTheBench, AStalledTraceWriterHoldsNoExchangeAndTheUnitEndsWithItsVerdict) {
  double unstalled = 0.0;
  for (const bool stall : {false, true}) {
    SCOPED_TRACE(stall ? "stalled" : "free");
    TracedStation s;
    ASSERT_TRUE(s.unit.station.Start());
    StationCore& core = s.core();
    if (stall) {
      // Room for a few dozen lines waiting: a unit's trace is far more.
      core.trace_log = std::make_unique<DayLog>(core.LogsFolder(), QStringLiteral("trace"), 30, 4096);
      core.trace.set_log(core.trace_log.get());
    }
    std::mutex mutex;
    std::condition_variable released_cv;
    bool stalled = stall;
    core.trace_log->SetWriterForTest([&](const QString&, const QByteArray&, QString*) {
      std::unique_lock lock(mutex);
      released_cv.wait(lock, [&] { return !stalled; });
      return true;
    });
    const double t0 = s.unit.pump.Now();
    s.unit.Calibrate();
    const double took = s.unit.pump.Now() - t0;
    EXPECT_TRUE(core.wizard_state.unit_pass);
    EXPECT_EQ(s.unit.ui.results, QList<bool>{true});
    if (!stall) {
      unstalled = took;
      EXPECT_EQ(core.trace_log->dropped().lines, 0);
      EXPECT_EQ(s.unit.ui.messages.filter(u"exchange trace"), QStringList());
    } else {
      EXPECT_DOUBLE_EQ(took, unstalled);
      EXPECT_GT(core.trace_log->dropped().lines, 0);
      // Told once, when the stage's devices were free again.
      const QStringList told = s.unit.ui.messages.filter(u"The exchange trace in");
      ASSERT_EQ(told.size(), 1) << s.unit.ui.messages.join(u" / ").toStdString();
      EXPECT_TRUE(told.first().contains(u"the disk did not keep up")) << told.first().toStdString();
    }
    {
      std::lock_guard lock(mutex);
      stalled = false;
    }
    released_cv.notify_all();
    s.unit.station.ReleaseResources();
  }
}

}  // namespace
}  // namespace cal

namespace cal {
namespace {

// The support bundle of a running station holds the day's trace and log up to their last
// line (the writer's queue is emptied first) and the records' check as the station knows it;
// while a stage talks to the devices it waits for the stage's end.
TEST(SupportBundleOfAStation, HoldsTheDaysTraceAndLogToTheirLastLineAndTheChecksResult) {
  TracedStation s;
  ASSERT_TRUE(s.unit.station.Start());
  const QString target = QDir(s.unit.folder.path()).filePath(QStringLiteral("help.tar.gz"));
  QString told;
  bool saved_in_stage = true;
  s.unit.pump.At(s.unit.pump.Now() + 1.0, [&] { saved_in_stage = s.unit.station.SaveSupportBundle(target, &told); });
  s.unit.Calibrate();
  EXPECT_FALSE(saved_in_stage);
  EXPECT_TRUE(told.contains(u"not saved while the station talks to the devices")) << told.toStdString();
  EXPECT_FALSE(QFile::exists(target));
  ASSERT_TRUE(s.unit.station.SaveSupportBundle(target, &told)) << told.toStdString();
  EXPECT_TRUE(told.contains(QDir::toNativeSeparators(target))) << told.toStdString();
  QTemporaryDir out;
  QProcess tar;
  tar.start(QStringLiteral("tar"), {QStringLiteral("-xzf"), target, QStringLiteral("-C"), out.path()});
  ASSERT_TRUE(tar.waitForFinished(60000) && tar.exitCode() == 0) << tar.readAllStandardError().toStdString();
  const auto member = [&](const QString& name) {
    QFile file(QDir(out.path()).filePath(QStringLiteral("help/") + name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  const QString serial = s.unit.bench.supply().Serial();
  const QByteArray trace = member(QStringLiteral("Logs/trace-2026-03-07.log"));
  // Its last line is the last frame the supply received (the output put to rest).
  const std::optional<ExchangeTrace::Line> last = ExchangeTrace::Parse(trace.trimmed().split('\n').last());
  ASSERT_TRUE(last.has_value()) << trace.right(300).toStdString();
  EXPECT_EQ(last->sent, ExchangeTrace::Escape(s.unit.bench.supply_frames().last() + '\r'));
  EXPECT_TRUE(trace.contains("\tverdict PASS: unit " + serial.toUtf8()));
  const QByteArray log = member(QStringLiteral("Logs/station-2026-03-07.log"));
  EXPECT_TRUE(log.contains("\tinfo\tcal.app\tstation ")) << log.left(400).toStdString();
  EXPECT_TRUE(log.trimmed().endsWith("stage 3 ended: done")) << log.right(400).toStdString();
  EXPECT_TRUE(member(QStringLiteral("facts.txt")).contains("its whole-file check: passed"));
}

}  // namespace
}  // namespace cal
