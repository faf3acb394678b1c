#include "metrology/point_uncertainty.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tables/test_table.h"

namespace cal {
namespace {

// The worked figures, each computed by hand from the 34401A's 1-year table: 1.0 V on the
// 100 V range, for example, is 2 x sqrt((0.000645/r)^2 + (0.005/r)^2 + (0.01/r)^2 +
// (0.005/r)^2) with r = sqrt(3): 14.2 mV, and its band of 0.06 V gives a TUR of 4.2.
TEST(PointUncertainty, TheWorkedFiguresOfTheThirtyFourFourOhOne) {
  const ReferenceAccuracy* meter = FindReferenceAccuracy("34401A");
  ASSERT_NE(meter, nullptr);
  const MeasurementSetup volts = MeasurementSetup::Voltage(meter, 40.0);
  const MeasurementSetup amps = MeasurementSetup::Current(meter, 0.001, 0.02);
  const MeasurementSetup amps_10m = MeasurementSetup::Current(meter, 0.01, 0.02);
  const struct {
    const char* point;
    const MeasurementSetup& setup;
    TestTable::Kind kind;
    double value;
    double expanded;  // NAN: not given
    double tur;
  } cases[] = {
      {"1.0 V", volts, TestTable::Kind::kVoltage, 1.0, 0.0142, 4.2},
      {"10.0 V", volts, TestTable::Kind::kVoltage, 10.0, 0.0142, 8.5},
      {"40.0 V", volts, TestTable::Kind::kVoltage, 40.0, NAN, 29},
      {"0.25 A", amps, TestTable::Kind::kCurrent, 0.25, 0.0081, 1.2},
      {"2.5 A", amps, TestTable::Kind::kCurrent, 2.5, NAN, 3.3},
      {"5.0 A", amps, TestTable::Kind::kCurrent, 5.0, 0.0084, 6.2},
      {"0.25 A, 10 mΩ", amps_10m, TestTable::Kind::kCurrent, 0.25, NAN, 9.9},
  };
  for (const auto& c : cases) {
    const auto u = UncertaintyOf(c.setup, TestTable::BandHalfWidth(c.kind, static_cast<float>(c.value)), c.value);
    ASSERT_TRUE(u.has_value()) << c.point;
    if (!std::isnan(c.expanded)) {
      EXPECT_NEAR(u->expanded, c.expanded, 0.00005) << c.point;
    }
    // TURs as quoted: two figures, three from 10 on.
    EXPECT_NEAR(u->tur, c.tur, c.tur < 10 ? 0.05 : 0.5) << c.point;
  }
}

TEST(PointUncertainty, AnUnknownReferenceOrARangeItLacksGivesNone) {
  EXPECT_EQ(FindReferenceAccuracy("8846A"), nullptr);
  EXPECT_FALSE(UncertaintyOf(MeasurementSetup::Voltage(nullptr, 40.0), 0.1, 1.0).has_value());
  EXPECT_FALSE(UncertaintyOf(MeasurementSetup::Voltage(FindReferenceAccuracy("34401A"), 2000.0), 0.1, 1.0).has_value());
  // Without the shunt's uncertainty it is not counted: U is smaller, never larger.
  const ReferenceAccuracy* meter = FindReferenceAccuracy("34401A");
  const auto counted = UncertaintyOf(MeasurementSetup::Current(meter, 0.001, 0.02), 0.052, 5.0);
  const auto uncounted = UncertaintyOf(MeasurementSetup::Current(meter, 0.001, std::nullopt), 0.052, 5.0);
  ASSERT_TRUE(counted && uncounted);
  EXPECT_LT(uncounted->expanded, counted->expanded);
}

// Shown and printed, U never smaller and TUR never larger than computed.
TEST(PointUncertainty, URoundsUpAndTurDown) {
  const struct {
    double value;
    const char* expanded;  // volts or amperes, shown in milli
    const char* tur;
  } cases[] = {
      {0.0142, "14.2", "0.0"}, {0.014201, "14.3", "0.0"}, {0.01411, "14.2", "0.0"},
      {3.9502, "3950.2", "3.9"}, {9.97, "9970.0", "9.9"}, {10.9, "10900.0", "10"}, {4.0, "4000.0", "4.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExpandedText(c.value), QLatin1String(c.expanded)) << c.value;
    EXPECT_EQ(TurText(c.value), QLatin1String(c.tur)) << c.value;
  }
}

TEST(PointUncertainty, GuardedAcceptanceFailsWhereItCannotBeAppliedAndSaysWhy) {
  const ReferenceAccuracy* meter = FindReferenceAccuracy("34401A");
  const struct {
    const char* what;
    const ReferenceAccuracy* reference;
    float display, output;
    const char* says;
  } cases[] = {
      // No accuracy data: no U, so the rule cannot be applied; a reading on Display fails.
      {"no accuracy data", nullptr, 0.250f, 0.250f, "U not known"},
      // 0.58 A through 1 mOhm: U (8.1 mA) exceeds the band's half-width (7.8 mA).
      {"empty zone", meter, 0.580f, 0.580f, "U exceeds the band's half-width"},
  };
  for (const auto& c : cases) {
    TestTable amps(TestTable::Kind::kCurrent);
    amps.Build(3.3f, TestTable::CurrentStep(3.3f, 40), 40);
    amps.set_measurement([&c] { return MeasurementSetup::Current(c.reference, 0.001, 0.02); });
    amps.set_guarded_acceptance([] { return true; });
    amps.set_pass(true);
    amps.VerifyRow(6, c.display, c.output, {-0.01f, 0.02f});
    EXPECT_FALSE(amps.pass()) << c.what;
    EXPECT_TRUE(amps.UncertaintyText(6).contains(QLatin1String(c.says))) << amps.UncertaintyText(6).toStdString();
    EXPECT_FALSE(amps.UncertaintyText(6).contains(u"within U of its edge")) << c.what;
  }
}

TEST(PointUncertainty, AnOutputCellsTooltipGivesItsUAndTur) {
  TestTable volts(TestTable::Kind::kVoltage);
  volts.Build(40.0f, TestTable::VoltageStep(40.0f, 10), 10);
  volts.set_measurement([] { return MeasurementSetup::Voltage(FindReferenceAccuracy("34401A"), 40.0); });
  volts.VerifyRow(0, 1.0f, 1.0f, {-0.1f, 0.2f});
  EXPECT_EQ(volts.data(volts.index(TestTable::kHeaderRows, TestTable::kOutput), Qt::ToolTipRole).toString(),
            u"U = 14.2 mV (k = 2), TUR 4.2:1");
  EXPECT_FALSE(volts.data(volts.index(TestTable::kHeaderRows + 1, TestTable::kOutput), Qt::ToolTipRole).isValid());
}

TEST(PointUncertainty, GuardedAcceptanceFailsAReadingWithinUOfTheBandsEdge) {
  // Display 10.00 V: a band of ± 0.12 V and U = 14.2 mV.
  const struct {
    float output;
    bool guarded;
    bool pass;
  } cases[] = {
      {10.11f, false, true},  {10.11f, true, false},  // inside the band, 10 mV from its edge
      {9.89f, true, false},   {10.10f, true, true},   // 20 mV from the edge: past U
      {10.13f, false, false}, {10.13f, true, false},  // outside the band under either rule
  };
  for (const auto& c : cases) {
    TestTable volts(TestTable::Kind::kVoltage);
    volts.Build(40.0f, TestTable::VoltageStep(40.0f, 10), 10);
    volts.set_measurement([] { return MeasurementSetup::Voltage(FindReferenceAccuracy("34401A"), 40.0); });
    volts.set_guarded_acceptance([&c] { return c.guarded; });
    volts.set_pass(true);
    volts.VerifyRow(3, 10.0f, c.output, {-20.0f, 20.0f});
    EXPECT_EQ(volts.Verdict(3, TestTable::kOutput) == TestTable::kPass, c.pass) << c.output << " " << c.guarded;
    EXPECT_EQ(volts.pass(), c.pass) << c.output << " " << c.guarded;
    const bool marked = volts.UncertaintyText(3).contains(u"failed under guarded acceptance");
    EXPECT_EQ(marked, c.guarded && !c.pass && c.output < 10.12f && c.output > 9.88f) << c.output;
  }
}

}  // namespace
}  // namespace cal
