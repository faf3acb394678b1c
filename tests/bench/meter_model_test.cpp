/*
 * Checks MeterModel's reading format and its SCPI behaviour on the VirtualBench. The meter answers
 * :READ? only after :SYST:REM and stops after :SYST:LOCal. Its reading follows the supply's output
 * to the configured resolution, a fine resolution takes longer, and a value past the range reads
 * as the overload number.
 */
#include "meter_model.h"

#include <gtest/gtest.h>

#include "base/number_rules.h"
#include "link/port_exchange.h"
#include "link/supply_link.h"
#include "support/scripted_transport.h"
#include "virtual_bench.h"

namespace cal {
namespace {

class MeterModelTest : public ::testing::Test {
 protected:
  // One SCPI line; waits for a whole reply line or the time limit.
  QByteArray Scpi(const char* command, float limit = 0.7f) {
    // A reading line is 17 bytes: a 15-character number followed by CR LF.
    SerialTransport& port = bench.comm2();
    return meter.Exchange(QByteArray(command) + '\n',
                          [&] { return port.BytesWaiting() >= 17; },
                          limit);
  }
  void SetSupply(const char* command, const char* data) {
    supply.SendSupplyCommand(QLatin1String(command), QLatin1String(data), 3, 0.2f);
  }

  VirtualEventPump pump;
  RunFlags flags{.closing = false, .step_failed = false};
  Waiter waiter{pump, flags, test::EndProgramForTest};
  VirtualBench bench{pump, 0, 11};
  SupplyLink supply{bench.comm1(), waiter};
  PortExchange meter{bench.comm2(), waiter};
};

TEST(MeterFormat, ReadingsLookLikeTheMetersOwn) {
  // Sign, one digit, point, eight digits, E and a signed two-digit exponent: 15 characters each
  // time.
  EXPECT_EQ(MeterModel::FormatReading(12.0), QByteArray("+1.20000000E+01"));
  EXPECT_EQ(MeterModel::FormatReading(-1.23456789), QByteArray("-1.23456789E+00"));
  EXPECT_EQ(MeterModel::FormatReading(0.001002), QByteArray("+1.00200000E-03"));
}

TEST_F(MeterModelTest, AnswersReadOnlyInRemote) {
  SetSupply("VOLT", "120");
  EXPECT_EQ(Scpi(":READ?"), QByteArray());  // front-panel control: silent
  EXPECT_EQ(Scpi(":SYST:REM", 0.1f), QByteArray());
  EXPECT_EQ(Scpi(":CONF:VOLT:DC 20,0.01", 0.1f), QByteArray());
  const QByteArray reading = Scpi(":READ?");
  ASSERT_EQ(reading.size(), 17);
  EXPECT_TRUE(reading.endsWith("\r\n"));
  const double volts = ReadNumber(QString::fromLatin1(reading));
  EXPECT_NEAR(volts, bench.supply().OutputVolts(pump.Now()), 0.02 + 1e-9);  // two counts of 0.01
  EXPECT_EQ(Scpi(":SYST:LOCal", 0.2f), QByteArray());
  EXPECT_EQ(Scpi(":READ?"), QByteArray());
}

TEST_F(MeterModelTest, ReadsTheShuntWithShortedTerminals) {
  bench.SetShorted(true);
  SetSupply("CURR", "100");
  Scpi(":SYST:REM", 0.2f);
  // Range 1 V at 1 uV resolution; CURR 100 asked for 1.00 A through the shorted terminals, so the
  // meter sees the shunt's voltage.
  Scpi(":CONF:VOLT:DC 1,0.000001", 0.2f);
  const double t0 = pump.Now();
  const double volts = ReadNumber(QString::fromLatin1(Scpi(":READ?")));
  EXPECT_GT(pump.Now() - t0, MeterModel::kSlowIntegration);  // 6.5 digits take their time
  EXPECT_LT(pump.Now() - t0, 0.7);
  // Times 1000 the reading matches the current, as a 1 milliohm shunt gives.
  EXPECT_NEAR(volts * 1000.0, bench.supply().OutputAmps(pump.Now()), 0.003);  // counts of 1 uV
  EXPECT_NEAR(volts * 1000.0, 1.0, 0.05);
}

TEST_F(MeterModelTest, ReadingBeyondTheRangeIsTheOverloadValue) {
  SetSupply("VOLT", "150");
  Scpi(":SYST:REM", 0.1f);
  Scpi(":CONF:VOLT:DC 1,0.000001", 0.1f);
  // VOLT 150 is 15.0 V, far above the 1 V range.
  EXPECT_EQ(Scpi(":READ?"), QByteArray("+9.90000000E+37\r\n"));
}

}  // namespace
}  // namespace cal
