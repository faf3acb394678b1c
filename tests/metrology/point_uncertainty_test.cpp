#include "metrology/point_uncertainty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tables/test_table.h"

namespace cal {
namespace {

// The worked figures, each computed by hand from the 34401A's 1-year table: 1.0 V on the
// 100 V range, for example, is 2 x sqrt((0.000645/r)^2 + (0.005/r)^2 + (0.01/r)^2 +
// (0.005/r)^2) with r = sqrt(3): 14.2 mV, and its band of 0.06 V gives a TUR of 4.2.
// (The first budget: a report saved with it is judged again with it.)
TEST(PointUncertainty, TheWorkedFiguresOfTheThirtyFourFourOhOne) {
  const ReferenceAccuracy* meter = FindReferenceAccuracy("34401A");
  ASSERT_NE(meter, nullptr);
  auto first = [](MeasurementSetup s) {
    s.budget = 1;
    return s;
  };
  const MeasurementSetup volts = first(MeasurementSetup::Voltage(meter, 40.0));
  const MeasurementSetup amps = first(MeasurementSetup::Current(meter, 0.001, 0.02));
  const MeasurementSetup amps_10m = first(MeasurementSetup::Current(meter, 0.01, 0.02));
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

// Each term of the complete budget, by hand: a half-step or a ± bound over √3, a figure at
// k = 2 over 2.
TEST(PointUncertainty, EachTermOfTheCompleteBudget) {
  const ReferenceAccuracy* meter = FindReferenceAccuracy("34401A");
  const double r3 = std::sqrt(3.0);
  auto with = [](MeasurementSetup s, auto change) {
    change(s);
    return s;
  };
  const MeasurementSetup amps_1m = with(MeasurementSetup::Current(meter, 0.001, 0.02), [](MeasurementSetup& s) {
    s.thermal_emf_volts = 1e-6;
    s.shunt_drift_pct = 0.01;
    s.repeatability = 0.0005;
  });
  const MeasurementSetup amps_10m = with(amps_1m, [](MeasurementSetup& s) { s.shunt_ohms = 0.01; });
  const MeasurementSetup certified = with(amps_1m, [](MeasurementSetup& s) { s.meter_certificate_pct = 0.002; });
  const MeasurementSetup volts = with(MeasurementSetup::Voltage(meter, 40.0), [](MeasurementSetup& s) {
    s.thermal_emf_volts = 1e-6;  // none of the shunt's terms counts where no shunt is read
    s.shunt_drift_pct = 0.01;
    s.repeatability = 0.005;
  });
  const struct {
    const char* what;
    const MeasurementSetup& setup;
    double reading;
    std::optional<double> spread;
    const char* term;
    double standard;  // NAN: not counted
  } cases[] = {
      {"10 mΩ: 1 mA kept of 0.1 mA read", amps_10m, 0.25, {}, "Output rounding", 0.001 / 2 / r3},
      {"1 mΩ: the same step, once", amps_1m, 0.25, {}, "Output rounding", NAN},
      {"volts: the same step, once", volts, 1.0, {}, "Output rounding", NAN},
      {"1 µV at 1 mΩ", amps_1m, 0.25, {}, "thermal EMF at the shunt", 1e-6 / 0.001 / r3},
      {"1 µV at 10 mΩ", amps_10m, 0.25, {}, "thermal EMF at the shunt", 1e-6 / 0.01 / r3},
      {"volts: no shunt", volts, 1.0, {}, "thermal EMF at the shunt", NAN},
      {"0.01 % of 5 A", amps_1m, 5.0, {}, "shunt drift and temperature", 5.0 * 0.0001 / r3},
      {"the replies' spread", amps_1m, 0.25, 0.0002, "repeatability (Type A, its replies)", 0.0002},
      {"one reply", amps_1m, 0.25, {}, "repeatability (one reply)", 0.0005},
      {"one reply, volts", volts, 1.0, {}, "repeatability (one reply)", 0.005},
      {"the certificate's % of reading", certified, 5.0, {}, "meter, its certificate (% of reading, k = 2)",
       0.002 / 100 * 0.005 / 2 / 0.001},
      {"and the maker's % of range stays", certified, 5.0, {}, "meter, maker's % of range", 0.0007 / 100 * 1.0 / r3 / 0.001},
      {"without a certificate", amps_1m, 5.0, {}, "meter, its certificate (% of reading, k = 2)", NAN},
  };
  for (const auto& c : cases) {
    const auto terms = BudgetOf(c.setup, c.reading, c.spread);
    ASSERT_TRUE(terms.has_value()) << c.what;
    const auto term = std::find_if(terms->begin(), terms->end(), [&](const BudgetTerm& t) { return t.name == QLatin1String(c.term); });
    if (std::isnan(c.standard)) {
      EXPECT_EQ(term, terms->end()) << c.what;
    } else {
      ASSERT_NE(term, terms->end()) << c.what;
      EXPECT_NEAR(term->standard, c.standard, c.standard * 1e-9) << c.what;
    }
  }
  // The 10 mΩ rounding alone takes the KVR-1105's TUR at 0.25 A from 9.94 to 8.62.
  MeasurementSetup rounding_only = MeasurementSetup::Current(meter, 0.01, 0.02);
  const double band = TestTable::BandHalfWidth(TestTable::Kind::kCurrent, 0.25f);
  EXPECT_NEAR(UncertaintyOf(rounding_only, band, 0.25)->tur, 8.62, 0.005);
  rounding_only.budget = 1;
  EXPECT_NEAR(UncertaintyOf(rounding_only, band, 0.25)->tur, 9.94, 0.005);
  // The spread of three replies is the standard deviation of their mean.
  EXPECT_NEAR(*SpreadOfMean({0.249, 0.250, 0.251}), 0.001 / std::sqrt(3.0), 1e-12);
  EXPECT_FALSE(SpreadOfMean({0.250}).has_value());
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
