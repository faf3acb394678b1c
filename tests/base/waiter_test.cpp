/*
 * Checks how Waiter::Delay spends virtual time on a VirtualEventPump depending on
 * RunFlags::step_failed. A failed step cuts every delay to one yield, and a flag set during a
 * delay ends it at that moment. Ordinary events do not end a delay, and a zero delay never yields.
 */
#include "base/waiter.h"

#include <gtest/gtest.h>

#include "support/scripted_transport.h"
#include "virtual_event_pump.h"

namespace cal {
namespace {

class WaiterTest : public ::testing::Test {
 protected:
  VirtualEventPump pump;
  RunFlags flags;
  Waiter waiter{pump, flags, test::EndProgramForTest};
};

TEST_F(WaiterTest, DelayReturnsAfterOneYieldWhileAStepHasFailed) {
  flags.step_failed = true;
  bool event_ran = false;
  pump.At(0.0, [&] { event_ran = true; });
  waiter.Delay(0.5f);
  EXPECT_EQ(pump.yields(), 1);
  EXPECT_TRUE(event_ran);  // pending events still run
  EXPECT_EQ(pump.Now(), 0.0);
}

TEST_F(WaiterTest, DelayRunsItsFullLengthDuringAStep) {
  flags.step_failed = false;
  waiter.Delay(0.5f);
  EXPECT_NEAR(pump.Now(), 0.5, 1e-9);
}

TEST_F(WaiterTest, StopDuringADelayEndsItAtOnce) {
  flags.step_failed = false;
  // The flag flips at 0.3 s, so the 2.0 s delay ends there instead of running on.
  pump.At(0.3, [&] { flags.step_failed = true; });
  waiter.Delay(2.0f);
  EXPECT_NEAR(pump.Now(), 0.3, 1e-9);
}

TEST_F(WaiterTest, EventsDuringADelayDoNotEndIt) {
  flags.step_failed = false;
  int clicks = 0;
  for (double t : {0.1, 0.2, 0.3}) pump.At(t, [&] { ++clicks; });
  waiter.Delay(1.0f);
  EXPECT_EQ(clicks, 3);
  EXPECT_NEAR(pump.Now(), 1.0, 1e-9);
}

TEST_F(WaiterTest, ZeroDelayDoesNotYield) {
  flags.step_failed = false;
  waiter.Delay(0.0f);
  EXPECT_EQ(pump.yields(), 0);
}

}  // namespace
}  // namespace cal
