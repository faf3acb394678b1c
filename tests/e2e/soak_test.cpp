#include <gtest/gtest.h>

#include "support/soak_line.h"

namespace cal {
namespace {

// Forty units through one station on the bench, the whole mix of a line's week in short
// (tests/support/soak_line.h): bad units, prints, browsing and reprints, the EEPROM editor,
// the line's server stopped and killed and back. Once every activity has run (unit 10),
// nothing more is held at the last unit: no descriptor, no records or server connection,
// no timer or QObject. (soak_bench runs 1 000 units and measures memory too.)
TEST(SoakTest, FortyUnitsLeaveTheStationHoldingWhatItHeldAfterTheTenth) {
  test::SoakLine line(/*period=*/10);
  bool missing = false;
  const QString why = line.Start(&missing);
  if (missing) GTEST_SKIP() << why.toStdString();
  ASSERT_TRUE(why.isEmpty()) << why.toStdString();
  test::Holdings tenth;
  for (int n = 1; n <= 40; ++n) {
    ASSERT_EQ(line.RunUnit(n), QString()) << n;
    if (n == 10) tenth = line.Measure();
  }
  const test::Holdings last = line.Measure();
  // The records file and the line's server are in use at both: the sender's and the
  // browser's connections, and the heartbeat's one at most.
  EXPECT_GT(tenth.records_handles, 0);
  EXPECT_EQ(tenth.server_connections, 2);
  EXPECT_LE(tenth.status_connections, 1);
  EXPECT_LE(last.status_connections, 1);
  EXPECT_EQ(last.descriptors, tenth.descriptors);
  EXPECT_EQ(last.records_handles, tenth.records_handles);
  EXPECT_EQ(last.server_connections, tenth.server_connections);
  EXPECT_EQ(last.objects.timers, tenth.objects.timers);
  EXPECT_EQ(last.objects.qtimers, tenth.objects.qtimers);
  EXPECT_EQ(last.objects.objects, tenth.objects.objects);
  EXPECT_EQ(last.objects.kinds, tenth.objects.kinds);

  EXPECT_EQ(line.outages, 8);
  EXPECT_GT(line.reprints, 0);
  EXPECT_GT(line.eeprom_writes, 0);
  EXPECT_TRUE(line.unexpected.isEmpty()) << line.unexpected.join(u'\n').toStdString();
  EXPECT_EQ(line.Missing(), QStringList());

  // The line sees the station's last unit within a beat or two.
  QSignalSpy beat(line.Core().heartbeat.get(), &StationHeartbeat::Answered);
  auto last_unit = [&] {
    return line.server->Query(QStringLiteral("line"), QStringLiteral("SELECT last_unit, silent FROM line_status"));
  };
  for (int beats = 0; beats < 5 && last_unit() != QStringList{line.serials.back() + QStringLiteral("|f")}; ++beats) {
    beat.wait(30000);
  }
  EXPECT_EQ(last_unit(), QStringList{line.serials.back() + QStringLiteral("|f")});
}

}  // namespace
}  // namespace cal
