#include "tables/deviation_chart.h"

#include <gtest/gtest.h>

#include "link/supply_models.h"

namespace cal {
namespace {

constexpr TestTable::Limits kWide{-1.0f, 1.0f};

// A 20 V / 10 A unit's tables with 40 spots, nothing measured.
struct Tables {
  Tables() {
    volts.BuildForRating(20.0f, 40);
    amps.BuildForRating(10.0f, 40);
  }
  TestTable volts{TestTable::Kind::kVoltage};
  TestTable amps{TestTable::Kind::kCurrent};
};

TEST(ChartRangeTest, BoxesAreReadRoundedAndWrittenBack) {
  const struct {
    TestTable::Kind kind;
    const char* upper;
    const char* lower;
    double up, low;
    const char* upper_text;
    const char* lower_text;
  } cases[] = {
      {TestTable::Kind::kVoltage, "0.5V", "-0.5V", 0.5, -0.5, "0.5V", "-0.5V"},
      {TestTable::Kind::kVoltage, "1", "1", 1.0, 0.9, "1.0V", "0.9V"},  // equal limits separated
      {TestTable::Kind::kVoltage, "0,25", "abc", 0.3, 0.0, "0.3V", "0.0V"},  // comma; no number reads 0
      {TestTable::Kind::kVoltage, "", "", 0.0, -0.1, "0.0V", "-0.1V"},
      {TestTable::Kind::kCurrent, "0.1A", "-0.1A", 0.1, -0.1, "0.10A", "-0.10A"},
      {TestTable::Kind::kCurrent, "0.05", "0.05", 0.05, -0.05, "0.05A", "-0.05A"},
      {TestTable::Kind::kCurrent, "0.123", "-0.006", 0.12, -0.01, "0.12A", "-0.01A"},
  };
  for (const auto& c : cases) {
    const ChartRange r = ChartRange::Read(c.kind, QLatin1String(c.upper), QLatin1String(c.lower));
    EXPECT_NEAR(r.upper, c.up, 1e-6) << c.upper << " " << c.lower;
    EXPECT_NEAR(r.lower, c.low, 1e-6) << c.upper << " " << c.lower;
    EXPECT_EQ(r.upper_text, QLatin1String(c.upper_text));
    EXPECT_EQ(r.lower_text, QLatin1String(c.lower_text));
  }
}

TEST(WindowChartLayoutTest, ScaleGridAndZeroLabel) {
  Tables t;
  const ChartRange normal = ChartRange::Read(TestTable::Kind::kVoltage, "0.5V", "-0.5V");
  const WindowChartLayout layout = WindowChartLayout::Make(t.volts.rows(), normal, 40, 0.1);
  EXPECT_EQ(layout.steps, 40);
  EXPECT_EQ(layout.x_max, 41);
  ASSERT_EQ(layout.vertical.size(), 41u);
  for (int x = 0; x <= 40; ++x) {
    EXPECT_EQ(layout.vertical[x].at, x);
    EXPECT_EQ(layout.vertical[x].width, x == 0 ? 2 : 1);
  }
  ASSERT_EQ(layout.horizontal.size(), 11u);
  for (int i = 0; i <= 10; ++i) {
    EXPECT_NEAR(layout.horizontal[i].at, -0.5 + 0.1 * i, 1e-9);
    EXPECT_EQ(layout.horizontal[i].width, i == 5 ? 2 : 1);
  }
  EXPECT_TRUE(layout.segments.empty());

  // The zero label centred on the zero line, shown only away from the top and bottom eighths.
  ASSERT_TRUE(layout.ZeroLabelTop(200, 14).has_value());
  EXPECT_NEAR(*layout.ZeroLabelTop(200, 14), 93, 1e-9);
  const ChartRange high = ChartRange::Read(TestTable::Kind::kVoltage, "0.1", "-1.0");
  EXPECT_FALSE(WindowChartLayout::Make(t.volts.rows(), high, 40, 0.1).ZeroLabelTop(200, 14).has_value());

  // One spot or none: the chart spans two.
  for (int spots : {0, 1}) {
    const WindowChartLayout few = WindowChartLayout::Make(t.volts.rows(), normal, spots, 0.1);
    EXPECT_EQ(few.steps, 2);
    EXPECT_EQ(few.x_max, 3);
    EXPECT_EQ(few.vertical.size(), 3u);
  }

  // The 10 A model's current chart spans +-0.10 A on its wider grid.
  const SupplyModelInfo& ten_amps = kSupplyModels[0];
  const ChartRange amps = ChartRange::Read(TestTable::Kind::kCurrent, QLatin1String(ten_amps.current_chart_upper),
                                           QLatin1String(ten_amps.current_chart_lower));
  const WindowChartLayout current = WindowChartLayout::Make(t.amps.rows(), amps, 40, ten_amps.current_chart_grid);
  EXPECT_NEAR(current.range.upper, 0.10, 1e-6);
  EXPECT_NEAR(current.range.lower, -0.10, 1e-6);
  EXPECT_NEAR(current.horizontal.front().at, -0.10, 1e-9);
  EXPECT_NEAR(current.horizontal[1].at, -0.08, 1e-9);
  EXPECT_NEAR(current.horizontal.back().at, 0.10, 1e-9);
}

TEST(DeviationChartTest, PointsAndSegmentsOfMeasuredNeighbours) {
  Tables t;
  DeviationChart chart(t.volts.rows());
  // Only the first Output: a point, but nothing to join it to.
  t.volts.VerifyRow(0, 1.00f, 1.02f, kWide);
  EXPECT_TRUE(chart.PointAt(1).has_value());
  EXPECT_TRUE(chart.Segments().empty());
  // The first two: one segment, from step 1 to step 2.
  t.volts.VerifyRow(1, 1.50f, 1.47f, kWide);
  auto segments = chart.Segments();
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].from.step, 1);
  EXPECT_EQ(segments[0].to.step, 2);
  EXPECT_NEAR(segments[0].from.deviation, 0.02, 1e-6);
  EXPECT_NEAR(segments[0].to.deviation, -0.03, 1e-6);  // below zero stays below zero
  EXPECT_NEAR(segments[0].from.band, 0.06, 1e-6);

  // Display 10.00 V, Output 10.05 V: +0.05 V inside a band of +-0.12 V.
  t.volts.VerifyRow(18, 10.00f, 10.05f, kWide);
  const auto point = chart.PointAt(19);
  ASSERT_TRUE(point.has_value());
  EXPECT_NEAR(point->deviation, 0.05, 1e-6);
  EXPECT_NEAR(point->band, 0.12, 1e-6);
  EXPECT_TRUE(chart.Describe(19).contains(u"Deviation +0.05 V (band ±0.12 V)")) << chart.Describe(19).toStdString();

  // A gap breaks the trace; an overload or an Output typed against an empty Display is no point.
  t.volts.VerifyRow(2, 2.00f, 9.9e37f, kWide);
  t.volts.TypeOutput(3, u'2');
  t.volts.ConfirmOutput(3);
  t.volts.VerifyRow(4, 2.50f, 2.50f, kWide);
  EXPECT_FALSE(chart.PointAt(3).has_value());
  EXPECT_FALSE(chart.PointAt(4).has_value());
  EXPECT_EQ(chart.Segments().size(), 1u);
  EXPECT_EQ(chart.Summary(), u"4 of 40 steps measured, all within the band.");
}

}  // namespace
}  // namespace cal
