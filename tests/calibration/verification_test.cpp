#include "calibration/verification.h"

#include <gtest/gtest.h>

#include "support/stage_harness.h"

namespace cal {
namespace {

TEST(VerificationRules, AveragingLeavesOutReadingsNotAboveZero) {
  EXPECT_FLOAT_EQ(Verification::MeanOfPositive({0.0f, 5.01f, 5.03f}), 5.02f);
  EXPECT_FLOAT_EQ(Verification::MeanOfPositive({-1.0f, -1.0f}), 0.0f);
  EXPECT_FLOAT_EQ(Verification::MeanOfPositive({}), 0.0f);
}

TEST(VerificationRules, TheRangeRepairOnlyMendsReadingsCutBeforeTheirExponent) {
  const struct {
    float setting, value;
    bool exponent;
    float repaired;
  } cases[] = {
      {2.0f, 8.5f, false, 0.85f},  // "+8.50000" of a 0.85 V reading
      {12.0f, 1.2f, false, 12.0f},
      {2.0f, 8.5f, true, 8.5f},    // a whole reading is what the output is
      {12.0f, 1.2f, true, 1.2f},   // 1.2 V at a 12.0 V setting stays a failure
      {5.0f, 8.5f, false, 8.5f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(Verification::RepairRange(c.setting, {c.value, c.exponent}), c.repaired)
        << c.setting << " " << c.value;
  }
}

class VerificationTest : public ::testing::Test {
 protected:
  VerificationTest() : h(1, 51) {
    h.Connect();
    h.BeginStage();
  }
  int Reads() const {
    int n = 0;
    for (const QByteArray& line : h.bench.meter_lines()) n += line == ":READ?";
    return n;
  }
  test::StageHarness h;
  Verification verification{h.context};
};

TEST_F(VerificationTest, VoltageRunFillsAndJudgesEveryRow) {
  verification.VerifyVoltage();
  const TestTable& table = h.voltage_table;
  ASSERT_EQ(table.spots(), 40);
  for (int spot = 0; spot < 40; ++spot) {
    EXPECT_FALSE(table.Text(spot, TestTable::kDisplay).isEmpty());
    EXPECT_FALSE(table.Text(spot, TestTable::kOutput).isEmpty());
    EXPECT_TRUE(table.Verdict(spot, TestTable::kOutput).isValid());
  }
  EXPECT_FALSE(table.pass());  // an uncalibrated unit is out of its limits
  EXPECT_TRUE(h.flags.step_failed);
  EXPECT_EQ(h.bench.meter_lines().first(), ":SYST:REM");
  EXPECT_EQ(h.bench.meter_lines()[1], ":CONF:VOLT:DC 40,0.01");
  EXPECT_EQ(h.bench.meter_lines().last(), ":SYST:LOCal");
  EXPECT_EQ(h.status, u"Verify Current (Output terminals must be short)");
  // The probe found the meter: the test area is shown once, three readings a point.
  EXPECT_EQ(h.ui.test_area_shown, 1);
  EXPECT_EQ(Reads(), 1 + 40 * 3);
  EXPECT_EQ(table.current_spot(), 39);
}

TEST_F(VerificationTest, OneReadingAPointUntilTheMeterIsSeen) {
  h.ui.confirm_answer = true;  // the operator goes on without readings
  h.bench.meter().faults().silent = true;
  verification.VerifyVoltage();
  EXPECT_EQ(Reads(), 1 + 40);
  EXPECT_EQ(h.ui.test_area_shown, 0);
  // The meter answers from the middle of the run on: the test area is shown at the first
  // row with a reading, and never again in the run.
  h.BeginStage();
  h.pump.At(h.pump.Now() + 15.0, [this] { h.bench.meter().faults().silent = false; });
  verification.VerifyVoltage();
  EXPECT_EQ(h.ui.test_area_shown, 1);
  // A silent meter leaves Output empty and the unit failed.
  EXPECT_EQ(h.voltage_table.Text(0, TestTable::kOutput), QString());
  EXPECT_FALSE(h.voltage_table.pass());
  EXPECT_FALSE(h.wizard.unit_pass);
}

TEST_F(VerificationTest, AMeterSilentAtThreePointsInARowAsksWhetherTheTableGoesOn) {
  h.bench.meter().faults().silent = true;
  verification.VerifyVoltage();  // "No": the stage stops before the fourth point
  EXPECT_EQ(h.ui.questions.size(), 1);
  EXPECT_TRUE(h.ui.questions.value(0).startsWith(u"The reference meter gave no reading at the last three test points"));
  EXPECT_FALSE(h.voltage_table.Text(2, TestTable::kDisplay).isEmpty());
  EXPECT_TRUE(h.voltage_table.Text(3, TestTable::kDisplay).isEmpty());
  EXPECT_EQ(h.wizard.fail_text, u"Cal.V failed !");
  EXPECT_TRUE(h.status.contains(u"three test points in a row")) << h.status.toStdString();
  EXPECT_FALSE(h.wizard.unit_pass);

  // "Yes": asked once, the whole table measured.
  h.BeginStage();
  h.ui.questions.clear();
  h.ui.confirm_answer = true;
  h.bench.SetShorted(true);
  verification.VerifyCurrent();
  EXPECT_EQ(h.ui.questions.size(), 1);
  EXPECT_FALSE(h.current_table.Text(39, TestTable::kDisplay).isEmpty());
  EXPECT_FALSE(h.current_table.pass());
}

TEST_F(VerificationTest, CurrentRowWithoutOkKeepsItsDisplay) {
  h.bench.SetShorted(true);
  // "GETD" comes without its "OK" (once the rating has been read).
  h.pump.At(h.pump.Now() + 0.3, [this] { h.bench.supply().faults().short_replies = true; });
  verification.VerifyCurrent();
  const TestTable& table = h.current_table;
  EXPECT_EQ(table.Text(0, TestTable::kDisplay), QString());
  EXPECT_EQ(table.Verdict(0, TestTable::kDisplay), TestTable::kFail);
  EXPECT_FALSE(table.Text(0, TestTable::kOutput).isEmpty());
  EXPECT_EQ(h.bench.meter_lines()[1], ":CONF:VOLT:DC 1,0.000001");
}

TEST_F(VerificationTest, ASilentSupplyEndsTheRunWithItsFailure) {
  h.pump.At(h.pump.Now() + 2.0, [this] { h.bench.supply().faults().silent = true; });
  verification.VerifyCurrent();
  EXPECT_EQ(h.wizard.fail_text, u"Cal.C failed !");
  EXPECT_FALSE(h.wizard.visible[2]);
  EXPECT_FALSE(h.wizard.unit_pass);
  EXPECT_EQ(h.bench.meter_lines().last(), ":SYST:LOCal");  // the meter still goes back to local
}

}  // namespace
}  // namespace cal
