#include "calibration/verification.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/number_rules.h"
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
  // The meter names itself, then falls silent: no reading comes.
  void MeterSilentAfterItsIdentity() {
    h.bench.meter().faults().silent = false;
    h.bench.on_meter_line = [this](const QByteArray& line) {
      if (line == "*IDN?") h.bench.meter().faults().silent = true;
    };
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
  EXPECT_EQ(h.bench.meter_lines()[1], "*IDN?");
  EXPECT_EQ(h.bench.meter_lines()[2], ":CONF:VOLT:DC 40,0.01");
  ASSERT_TRUE(h.wizard.meter_identity.has_value());
  EXPECT_EQ(h.wizard.meter_identity->Text(), u"HEWLETT-PACKARD 34401A, firmware 11-5-2");
  EXPECT_EQ(h.bench.meter_lines().last(), ":SYST:LOCal");
  EXPECT_EQ(h.status, u"Verify Current (Output terminals must be short)");
  // The probe found the meter: the test area is shown once, three readings a point.
  EXPECT_EQ(h.ui.test_area_shown, 1);
  EXPECT_EQ(Reads(), 1 + 40 * 3);
  EXPECT_EQ(table.current_spot(), 39);
}

TEST_F(VerificationTest, OneReadingAPointUntilTheMeterIsSeen) {
  h.ui.confirm_answer = true;  // the operator goes on without readings
  MeterSilentAfterItsIdentity();
  verification.VerifyVoltage();
  EXPECT_EQ(Reads(), 1 + 40);
  EXPECT_EQ(h.ui.test_area_shown, 0);
  // The meter answers from the middle of the run on: the test area is shown at the first
  // row with a reading, and never again in the run.
  h.BeginStage();
  MeterSilentAfterItsIdentity();
  h.pump.At(h.pump.Now() + 15.0, [this] { h.bench.meter().faults().silent = false; });
  verification.VerifyVoltage();
  EXPECT_EQ(h.ui.test_area_shown, 1);
  // A silent meter leaves Output empty and the unit failed.
  EXPECT_EQ(h.voltage_table.Text(0, TestTable::kOutput), QString());
  EXPECT_FALSE(h.voltage_table.pass());
  EXPECT_FALSE(h.wizard.unit_pass);
}

TEST_F(VerificationTest, AMeterSilentAtThreePointsInARowAsksWhetherTheTableGoesOn) {
  MeterSilentAfterItsIdentity();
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
  MeterSilentAfterItsIdentity();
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
  EXPECT_EQ(h.bench.meter_lines()[2], ":CONF:VOLT:DC 1,0.000001");
}

TEST_F(VerificationTest, ASilentSupplyEndsTheRunWithItsFailure) {
  h.pump.At(h.pump.Now() + 2.0, [this] { h.bench.supply().faults().silent = true; });
  verification.VerifyCurrent();
  EXPECT_EQ(h.wizard.fail_text, u"Cal.C failed !");
  EXPECT_FALSE(h.wizard.visible[2]);
  EXPECT_FALSE(h.wizard.unit_pass);
  EXPECT_EQ(h.bench.meter_lines().last(), ":SYST:LOCal");  // the meter still goes back to local
}

// A meter that does not name the configured model stops either stage before its first
// reading; a silent meter stops there too.
TEST_F(VerificationTest, AMeterNotNamingTheConfiguredModelStopsTheStageBeforeAnyReading) {
  const struct {
    const char* name;
    std::function<void(test::StageHarness&)> set_up;
    const char* cause;
    const char* identity;  // what the station keeps of the meter; empty: none
  } cases[] = {
      {"another model", [](test::StageHarness& s) { s.bench.meter().faults().other_model = true; },
       "is a FLUKE 8846A, firmware 08/02/10-11:53, not the 34401A that MeterModel names",
       "FLUKE 8846A, firmware 08/02/10-11:53"},
      {"no identity", [](test::StageHarness& s) { s.bench.meter().faults().no_identity = true; },
       "gave no identity", ""},
      {"silent", [](test::StageHarness& s) { s.bench.meter().faults().silent = true; }, "gave no identity", ""},
      {"another configured model", [](test::StageHarness& s) { s.config.meter_model = QStringLiteral("8846A"); },
       "is a HEWLETT-PACKARD 34401A, firmware 11-5-2, not the 8846A", "HEWLETT-PACKARD 34401A, firmware 11-5-2"},
  };
  for (const auto& c : cases) {
    for (const bool current : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (current ? " current" : " voltage"));
      test::StageHarness s(1, 51);
      s.Connect();
      s.BeginStage();
      s.bench.SetShorted(current);
      c.set_up(s);
      Verification v{s.context};
      current ? v.VerifyCurrent() : v.VerifyVoltage();
      int reads = 0;
      for (const QByteArray& line : s.bench.meter_lines()) reads += line == ":READ?";
      EXPECT_EQ(reads, 0);
      EXPECT_EQ(s.bench.meter_lines().value(1), "*IDN?");
      EXPECT_EQ(s.wizard.fail_text, current ? u"Cal.C failed !" : u"Cal.V failed !");
      EXPECT_FALSE((current ? s.current_table : s.voltage_table).pass());
      EXPECT_FALSE(s.wizard.unit_pass);
      ASSERT_EQ(s.ui.messages.size(), 1);
      EXPECT_TRUE(s.ui.messages[0].contains(QLatin1String(c.cause))) << s.ui.messages[0].toStdString();
      EXPECT_TRUE(s.ui.messages[0].contains(u"stops before its first reading"));
      EXPECT_EQ(s.wizard.meter_identity ? s.wizard.meter_identity->Text() : QString(), QLatin1String(c.identity));
    }
  }
}

TEST(VerificationShunt, TheShuntsResistanceTurnsItsVoltageIntoAmperes) {
  // The bench's shunt is 1 mOhm: taken for 10 mOhm, the same volts read a tenth the amperes.
  std::vector<float> outputs[2];
  const double ohms[] = {0.001, 0.01};
  for (int i = 0; i < 2; ++i) {
    test::StageHarness s(1, 51);
    s.Connect();
    s.BeginStage();
    s.bench.SetShorted(true);
    s.config.shunt_ohms = ohms[i];
    Verification{s.context}.VerifyCurrent();
    for (int spot = 0; spot < s.current_table.spots(); ++spot) {
      outputs[i].push_back(static_cast<float>(ReadNumber(s.current_table.Text(spot, TestTable::kOutput))));
    }
  }
  ASSERT_EQ(outputs[0].size(), 40u);
  ASSERT_EQ(outputs[1].size(), 40u);
  for (size_t spot = 0; spot < 40; ++spot) {
    EXPECT_GT(outputs[0][spot], 0.1f) << spot;
    // Each rounded to 0.001 A: a tenth of the one within half a step of the other.
    EXPECT_NEAR(outputs[1][spot], outputs[0][spot] / 10.0f, 0.00056f) << spot;
  }
}

}  // namespace
}  // namespace cal
