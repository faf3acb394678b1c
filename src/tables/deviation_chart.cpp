/*
 * Reads the display and output columns of a test table into deviation points, each with its
 * tolerance band, joins neighbouring measured steps into segments, and writes tooltip and summary
 * texts from the same points. ChartRange reads the typed axis limits, and WindowChartLayout
 * combines them with grid lines and the segments for drawing. Steps count from 1 while table rows
 * count from 0.
 */
#include "tables/deviation_chart.h"

#include <utility>

#include <cmath>

#include "base/number_rules.h"

namespace cal {

namespace {

bool Volts(const TestTable::Rows& table) { return table.kind == TestTable::Kind::kVoltage; }

// A signed value in the table's own format and unit ("+0.05 V", "-0.004 A").
QString Signed(const TestTable::Rows& table, double value) {
  // Two decimals for volts, three for amps.
  const QString text = FormatPattern(static_cast<float>(value), Volts(table) ? u"0.00" : u"0.000");
  // Only non-negative values get a '+'; negative ones carry their own sign.
  return (value >= 0 ? QStringLiteral("+") : QString()) + text + (Volts(table) ? QStringLiteral(" V") : QStringLiteral(" A"));
}

}  // namespace

std::optional<DeviationChart::Point> DeviationChart::PointAt(int step) const {
  // Steps outside 1 to spots give none.
  if (step < 1 || step > table_.spots()) return std::nullopt;
  const QString display = table_.Text(step - 1, TestTable::kDisplay);
  const QString output = table_.Text(step - 1, TestTable::kOutput);
  if (!TestTable::HasValue(display) || !TestTable::HasValue(output)) return std::nullopt;
  const double d = ReadNumber(display);
  // Deviation is output minus display: display 5.00 and output 5.03 give +0.03. The band is taken
  // from the display value.
  return Point{step, ReadNumber(output) - d, TestTable::BandHalfWidth(table_.kind, static_cast<float>(d))};
}

std::vector<DeviationChart::Segment> DeviationChart::Segments() const {
  std::vector<Segment> segments;
  std::optional<Point> previous = PointAt(1);
  for (int step = 2; step <= table_.spots(); ++step) {
    const std::optional<Point> point = PointAt(step);
    // Only steps measured one after the other are joined: with steps 1, 2 and 4 measured, the only
    // segment is 1 to 2.
    if (previous && point) segments.push_back({*previous, *point});
    previous = point;
  }
  return segments;
}

QString DeviationChart::Describe(int step) const {
  if (step < 1 || step > table_.spots()) return {};
  const QString unit = Volts(table_) ? QStringLiteral(" V") : QStringLiteral(" A");
  auto value = [&](TestTable::Column column) {
    const QString text = table_.Text(step - 1, column);
    // An empty cell shows a dash, a value gets its unit, and any other text shows as it stands.
    return text.isEmpty() ? QStringLiteral("—") : TestTable::HasValue(text) ? text + unit : text;
  };
  QString text = QStringLiteral("Step %1\nSetting %2\nDisplay %3\nOutput %4")
                     .arg(step)
                     .arg(value(TestTable::kSetting), value(TestTable::kDisplay), value(TestTable::kOutput));
  if (const std::optional<Point> point = PointAt(step)) {
    // A deviation exactly on the band's edge counts as inside.
    const bool inside = std::abs(point->deviation) <= point->band;
    text += QStringLiteral("\nDeviation %1 (band ±%2)%3")
                .arg(Signed(table_, point->deviation), Signed(table_, point->band).mid(1),
                     inside ? QString() : QStringLiteral(", outside the band"));
  }
  return text;
}

QString DeviationChart::Summary() const {
  int measured = 0;
  int outside = 0;
  for (int step = 1; step <= table_.spots(); ++step) {
    if (const std::optional<Point> point = PointAt(step)) {
      ++measured;
      if (std::abs(point->deviation) > point->band) ++outside;
    }
  }
  if (measured == 0) return QStringLiteral("No step measured yet.");
  return QStringLiteral("%1 of %2 steps measured, %3.")
      .arg(measured)
      .arg(table_.spots())
      .arg(outside == 0 ? QStringLiteral("all within the band") : QStringLiteral("%1 outside the band").arg(outside));
}

ChartRange ChartRange::Read(TestTable::Kind kind, const QString& upper, const QString& lower) {
  const bool volts = kind == TestTable::Kind::kVoltage;
  const QStringView format = volts ? u"0.0" : u"0.00";
  auto read = [&](const QString& text) {
    // Read after FutComma, rounded by formatting to one decimal (volts) or two (amps), then read
    // back, so the limits match the text written.
    return static_cast<float>(ReadNumber(FormatPattern(static_cast<float>(ReadNumber(FutComma(text))), format)));
  };
  ChartRange range;
  float up = read(upper);
  float low = read(lower);
  if (low > up) std::swap(low, up);  // typed upside down: the trace stays the right way up
  // Equal limits get the lower one 0.1 below, so the span is never zero; ZeroLabelTop divides by
  // it.
  if (low == up) low = up - 0.1f;
  range.upper = up;
  range.lower = low;
  const QStringView written = volts ? u"0.0V" : u"0.00A";
  range.upper_text = FormatPattern(up, written);
  range.lower_text = FormatPattern(low, written);
  return range;
}

WindowChartLayout WindowChartLayout::Make(const TestTable::Rows& table, const ChartRange& range, int spots, double grid) {
  WindowChartLayout layout;
  // At least two steps; x runs from 0 to steps + 1.
  layout.steps = std::max(spots, 2);
  layout.x_max = layout.steps + 1;
  layout.range = range;
  for (int x = 0; x <= layout.steps; ++x) layout.vertical.push_back({static_cast<double>(x), x == 0 ? 2 : 1});
  // Eleven lines at -5 to +5 grid steps, the zero line at i = 5 drawn twice as heavy.
  for (int i = 0; i <= 10; ++i) layout.horizontal.push_back({(i - 5) * grid, i == 5 ? 2 : 1});
  layout.segments = DeviationChart(table).Segments();
  return layout;
}

std::optional<double> WindowChartLayout::ZeroLabelTop(double height, double label_height) const {
  // The zero line's distance from the top is height × upper / (upper − lower): height 400, upper 1
  // and lower −1 give 200, less half the label's height. The label shows only between an eighth
  // and seven eighths of the height.
  const double top = height * range.upper / (range.upper - range.lower) - label_height / 2;
  if (top > height / 8 && top < height * 7 / 8) return top;
  return std::nullopt;
}

}  // namespace cal
