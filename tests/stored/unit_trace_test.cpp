#include "stored/unit_trace.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace cal {
namespace {

// A day's trace of two units, written as the station writes it: the lines from each marker
// naming the unit to the next naming another are the unit's, in either letter case; a port
// keeps its own exchanges and the markers; a failure is what did not end complete.
TEST(UnitTrace, KeepsTheUnitsLinesAcrossItsDaysAndFiltersByPort) {
  QTemporaryDir logs;
  const QDate monday(2026, 3, 9);
  double t = 0.0;
  QDateTime wall(monday, QTime(8, 0));
  {
    DayLog log(logs.path(), QStringLiteral("trace"), 30);
    ExchangeTrace trace(&log, [&] { return wall; }, [&] { return t; });
    const auto exchange = [&](const char* port, const char* sent, ExchangeOutcome outcome) {
      trace.Exchange(QLatin1String(port), t, sent, "OK\r", outcome);
      t += 0.1;
    };
    trace.Marker(QStringLiteral("unit KV-A"));
    exchange("supply COM1", "GEEP00156\r", ExchangeOutcome::kComplete);
    trace.Marker(QStringLiteral("stage 2 start: unit KV-A"));
    exchange("meter COM2", ":READ?\n", ExchangeOutcome::kTimedOut);
    trace.Marker(QStringLiteral("stage 2 end: failed: The unit does not answer"));  // names no unit
    exchange("supply COM1", "SOUT000\r", ExchangeOutcome::kComplete);
    trace.Marker(QStringLiteral("unit KV-B"));
    exchange("supply COM1", "GEEP00156\r", ExchangeOutcome::kMalformed);
    wall = wall.addDays(1);  // the next day, back to the first unit
    trace.Marker(QStringLiteral("verdict PASS: unit kv-a"));
    exchange("meter COM2", ":READ?\n", ExchangeOutcome::kComplete);
    log.Flush();
    EXPECT_EQ(trace.last_unit(), u"kv-a");
  }
  DayLog::Compress(QDir(logs.path()).filePath(QStringLiteral("trace-2026-03-09.log")));  // an older day, compressed

  UnitTrace unit;
  unit.Load(logs.path(), QStringLiteral("KV-A"), {monday, monday.addDays(1)});
  QStringList shown;
  for (const ExchangeTrace::Line& line : unit.shown()) shown << (line.is_marker() ? line.marker : line.port + u' ' + line.outcome);
  EXPECT_EQ(shown, (QStringList{"unit KV-A", "supply COM1 complete", "stage 2 start: unit KV-A", "meter COM2 timed out",
                                "stage 2 end: failed: The unit does not answer", "supply COM1 complete",
                                "verdict PASS: unit kv-a", "meter COM2 complete"}));
  EXPECT_EQ(unit.ports(), (QStringList{"meter COM2", "supply COM1"}));
  EXPECT_EQ(unit.Summary(), u"Unit KV-A on 2026-03-09, 2026-03-10: 4 exchanges, 1 failed.");
  unit.SetPort(QStringLiteral("meter COM2"));
  EXPECT_EQ(unit.rowCount(), 6);  // two exchanges and the four markers
  EXPECT_EQ(unit.exchanges(), 2);
  EXPECT_TRUE(unit.index(2, UnitTrace::kOutcome).data(Qt::BackgroundRole).isValid());  // the one timed out
  EXPECT_FALSE(unit.index(5, UnitTrace::kOutcome).data(Qt::BackgroundRole).isValid());

  unit.Load(logs.path(), QStringLiteral("KV-C"), {monday});
  EXPECT_EQ(unit.rowCount(), 0);
  EXPECT_EQ(unit.Summary(), u"The trace of 2026-03-09 holds nothing of unit KV-C.");
  unit.Load(logs.path(), QStringLiteral("KV-A"), {monday.addDays(7)});
  EXPECT_TRUE(unit.Summary().startsWith(u"There is no exchange trace of 2026-03-16")) << unit.Summary().toStdString();
}

}  // namespace
}  // namespace cal
