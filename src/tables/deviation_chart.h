#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "tables/test_table.h"

namespace cal {

// What a deviation chart plots of a test table, whichever surface draws it (the window's
// chart or the printed report): per step the deviation Output - Display and the accuracy
// band of half-width h(Display) around zero. A step without both values (an empty cell, an
// overload) has no point, and no segment reaches it.
class DeviationChart {
 public:
  // One step's point; steps count from 1.
  struct Point {
    int step;
    double deviation;
    double band;  // the band's half-width
  };
  // Two neighbouring steps that both have a point: one piece of the trace and of each band
  // line.
  struct Segment {
    Point from;
    Point to;
  };

  explicit DeviationChart(const TestTable::Rows& table) : table_(table) {}

  std::optional<Point> PointAt(int step) const;
  std::vector<Segment> Segments() const;
  // The step's values in words, for a tooltip or a screen reader.
  QString Describe(int step) const;
  // The chart in one sentence: how many steps are measured and how many lie outside the band.
  QString Summary() const;

 private:
  const TestTable::Rows& table_;
};

// The vertical range of a window chart as its two range boxes give it: each text read with
// the decimal-comma rule, rounded to the box's format and written back with its unit; equal
// limits are separated by 0.1, so the scale never collapses.
struct ChartRange {
  double upper = 0.5;
  double lower = -0.5;
  QString upper_text;
  QString lower_text;

  static ChartRange Read(TestTable::Kind kind, const QString& upper, const QString& lower);
};

// The window chart's drawing in its own coordinates: x in steps from 0 to spots + 1, y in
// volts or amperes from the upper limit (top) to the lower one (bottom). Lines outside the
// range are kept; the surface clips them.
struct WindowChartLayout {
  struct GridLine {
    double at;
    int width;  // pixels
  };

  int steps = 2;  // the number of spots, at least 2
  double x_max = 3;
  ChartRange range;
  std::vector<GridLine> vertical;    // at x
  std::vector<GridLine> horizontal;  // at y
  std::vector<DeviationChart::Segment> segments;

  // The horizontal grid: eleven lines spaced `grid` apart, centred on zero.
  static WindowChartLayout Make(const TestTable::Rows& table, const ChartRange& range, int spots, double grid);

  // Where the zero line's label goes: its top in pixels, for a chart of `height` pixels and
  // a label of `label_height`; nothing when the zero line lies in the top or bottom eighth.
  std::optional<double> ZeroLabelTop(double height, double label_height) const;
};

}  // namespace cal
