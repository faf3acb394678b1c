#include "link/supply_commands.h"

#include <gtest/gtest.h>

#include "support/scripted_transport.h"
#include "virtual_bench.h"

namespace cal {
namespace {

// Supply commands against the simulated supply, inside a running step (full delays).
class SupplyCommandsTest : public ::testing::Test {
 protected:
  VirtualEventPump pump;
  RunFlags flags{.closing = false, .step_failed = false};
  Waiter waiter{pump, flags, test::EndProgramForTest};
  VirtualBench bench{pump, 0, 3};
  SupplyLink link{bench.comm1(), waiter};
  SupplyCommands commands{link, waiter};
};

TEST_F(SupplyCommandsTest, SettleOutputWaitsForTheDisplayToComeDown) {
  commands.Send(kVolt, QStringLiteral("150"));
  pump.RunUntil(1.0);
  EXPECT_EQ(commands.SettleOutput(/*current=*/false), SupplyCommands::Settle::kSettled);
  EXPECT_LT(pump.Now(), 2.0);
  EXPECT_FLOAT_EQ(bench.supply().set_volts(), 1.0f);
  EXPECT_LT(bench.supply().DisplayVolts(pump.Now()), 1.2);

  bench.SetShorted(true);
  const double t0 = pump.Now();
  EXPECT_EQ(commands.SettleOutput(/*current=*/true), SupplyCommands::Settle::kSettled);
  EXPECT_LT(pump.Now() - t0, 1.0);
  EXPECT_FLOAT_EQ(bench.supply().set_amps(), 1.0f);
}

TEST_F(SupplyCommandsTest, SettleOutputGivesUpAfterSixSecondsOnAZeroDisplay) {
  bench.supply().faults().display_zero = true;  // 0 is never taken as settled
  double t0 = pump.Now();
  EXPECT_EQ(commands.SettleOutput(false), SupplyCommands::Settle::kNoOutput);
  EXPECT_GE(pump.Now() - t0, 6.0);
  EXPECT_LT(pump.Now() - t0, 6.6);
  // A supply that never gives a read-back is told apart from one without an output.
  bench.supply().faults().silent = true;
  EXPECT_EQ(commands.SettleOutput(false), SupplyCommands::Settle::kNoReadBack);
  // A Stop ends the polling at once: no "GETD" flood.
  bench.supply().faults().silent = false;
  pump.At(pump.Now() + 1.0, [this] { flags.step_failed = true; });
  t0 = pump.Now();
  const qsizetype frames = bench.supply_frames().size();
  EXPECT_EQ(commands.SettleOutput(false), SupplyCommands::Settle::kStopped);
  EXPECT_LT(pump.Now() - t0, 1.3);
  EXPECT_LE(bench.supply_frames().size() - frames, 8);
}

TEST_F(SupplyCommandsTest, ReadCellRowTriesFourTimes) {
  bench.supply().eeprom()[77] = {0x05, 0x85, 0x00, 0x7f};
  const auto row = commands.ReadCellRow(77);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(*row, (std::array<QString, 4>{"05", "85", "00", "7?"}));

  bench.supply().faults().silent = true;
  const double t0 = pump.Now();
  EXPECT_FALSE(commands.ReadCellRow(77).has_value());
  EXPECT_NEAR(pump.Now() - t0, 4 * (0.1 + 0.1), 0.02);  // four exchanges and their delays
}

TEST(SupplyCommandsFormat, ThreeDigits) {
  EXPECT_EQ(SupplyCommands::ThreeDigits(10.0f), u"010");   // 1.0 V
  EXPECT_EQ(SupplyCommands::ThreeDigits(8.0f), u"008");    // 0.08 A
  EXPECT_EQ(SupplyCommands::ThreeDigits(159.0f), u"159");
  EXPECT_EQ(SupplyCommands::ThreeDigits(12.5f), u"013");   // halves away from zero
}

}  // namespace
}  // namespace cal
