#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace cal::lineview {

// A chart drawn by the service as SVG: axes with ticks and labels, a legend, and any of
// lines of points, whiskers (a low-to-high bar with its mean) and a band (a filled area
// between two curves). X values are numbers, or days (a date's Julian day) labelled as dates.
struct SvgChart {
  struct Point {
    double x, y;
  };
  struct Series {
    QString name;
    std::vector<Point> points;
  };
  struct Whisker {
    double x, low, mean, high;
  };
  struct Whiskers {
    QString name;
    std::vector<Whisker> whiskers;
  };
  struct BandPoint {
    double x, low, high;
  };
  struct Band {
    QString name;
    std::vector<BandPoint> points;
    bool inner = false;  // drawn darker, over the other band
  };
  struct Limit {
    QString name;
    double y;
  };

  QString title;
  QString x_label;
  QString y_label;
  bool x_dates = false;
  std::optional<double> y_low, y_high;  // fixed ends of the y axis
  std::vector<Band> bands;
  std::vector<Series> series;
  std::vector<Whiskers> whiskers;
  std::vector<Limit> limits;

  // The chart as an <svg> element `width` × `height` pixels, its texts escaped; a chart
  // without a value says "No values in this period."
  QString Render(int width = 900, int height = 300) const;

  // Up to about `count` round tick values covering [low, high].
  static std::vector<double> Ticks(double low, double high, int count);
};

}  // namespace cal::lineview
