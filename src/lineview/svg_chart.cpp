/*
 * Draws an SvgChart as an SVG string. Render first scans series, whiskers, bands and limits for
 * the data range, then pads it and derives round y ticks with Ticks. It maps values to pixels with
 * the X and Y lambdas. It draws in layers: grid, bands, limits, axes, whiskers, then series, with
 * the legend appended last.
 */
#include "lineview/svg_chart.h"

#include <QDate>
#include <algorithm>
#include <cmath>
#include <limits>

#include "lineview/html.h"

namespace cal::lineview {

// A flat range is widened first, so low = high = 5 becomes 4.5 to 5.5. The step is the smallest of
// 1, 2, 2.5, 5 or 10 times a power of ten that is at least the raw step. For 0 to 7 with count 5,
// the raw step is 1.4, so the step is 2 and the ticks are 0, 2, 4, 6.
std::vector<double> SvgChart::Ticks(double low, double high, int count) {
  if (!(high > low)) {
    const double pad = low == 0.0 ? 1.0 : std::abs(low) * 0.1;
    low -= pad;
    high += pad;
  }
  const double raw = (high - low) / std::max(1, count);
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  double step = magnitude;
  for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    step = m * magnitude;
    if (step >= raw) break;
  }
  std::vector<double> ticks;
  // The 1e-9 tolerances stop rounding error from dropping an end tick. Values within that
  // tolerance of zero are snapped to 0, so they are not printed as "-0".
  for (double t = std::ceil(low / step - 1e-9) * step; t <= high + step * 1e-9; t += step) {
    ticks.push_back(std::abs(t) < step * 1e-9 ? 0.0 : t);
  }
  return ticks;
}

namespace {

QString Fixed(double v) { return QString::number(v, 'f', 1); }

QString TickText(double v, double step) {
  // As many decimals as the step needs, no more.
  const int decimals = step >= 1 ? 0 : std::min(6, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
  return QString::number(v, 'f', decimals);
}

}  // namespace

QString SvgChart::Render(int width, int height) const {
  // Ranges start at plus and minus infinity, so the first finite value sets them. Non-finite
  // points are ignored.
  double x_low = std::numeric_limits<double>::infinity(), x_high = -x_low;
  double y_min = x_low, y_max = -x_low;
  auto take = [&](double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    x_low = std::min(x_low, x);
    x_high = std::max(x_high, x);
    y_min = std::min(y_min, y);
    y_max = std::max(y_max, y);
  };
  for (const Series& s : series)
    for (const Point& p : s.points) take(p.x, p.y);
  for (const Whiskers& w : whiskers)
    for (const Whisker& p : w.whiskers) {
      take(p.x, p.low);
      take(p.x, p.high);
    }
  // Checked before bands and limits are taken, so a chart with only bands or limits still says it
  // has no values.
  const bool has_values = std::isfinite(x_low);
  for (const Band& b : bands)
    for (const BandPoint& p : b.points) {
      take(p.x, p.low);
      take(p.x, p.high);
    }
  for (const Limit& l : limits) {
    // Limits only widen the y range, and only once some value was taken. Taking x_low leaves the x
    // range unchanged.
    if (std::isfinite(y_min)) take(x_low, l.y);
  }
  const QString label = Escape(title);
  QString svg = QStringLiteral("<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" "
                               "viewBox=\"0 0 %1 %2\" role=\"img\" aria-label=\"%3\"><title>%3</title>")
                    .arg(width)
                    .arg(height)
                    .arg(label);
  svg += QStringLiteral("<text class=\"title\" x=\"12\" y=\"18\">%1</text>").arg(label);
  if (!has_values) {
    svg += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"middle\">No values in this period.</text></svg>")
               .arg(width / 2)
               .arg(height / 2);
    return svg;
  }
  // A little room above and below, so a limit at an end is not drawn on the frame.
  const double room = (y_max > y_min ? y_max - y_min : 1.0) * 0.05;
  y_min = y_low ? *y_low : y_min - room;
  y_max = y_high ? *y_high : y_max + room;
  // A single x value gets one unit on each side, which is one day for dates.
  if (x_high == x_low) {
    x_low -= 1;
    x_high += 1;
  }
  const std::vector<double> y_ticks = Ticks(y_min, y_max, 5);
  // The axis grows to reach the outermost ticks, so each grid line falls inside the plot.
  y_min = std::min(y_min, y_ticks.front());
  y_max = std::max(y_max, y_ticks.back());
  const double step_y = y_ticks.size() > 1 ? y_ticks[1] - y_ticks[0] : 1.0;
  constexpr double kLeft = 70, kRight = 44, kTop = 52, kBottom = 46;
  const double plot_w = width - kLeft - kRight, plot_h = height - kTop - kBottom;
  // Whiskers keep off the frame's sides.
  const double pad_x = whiskers.empty() ? 0.0 : (x_high - x_low) * 0.04;
  const double xa = x_low - pad_x, xb = x_high + pad_x;
  auto X = [&](double x) { return kLeft + (x - xa) / (xb - xa) * plot_w; };
  // Y is inverted because SVG's y grows downward.
  auto Y = [&](double y) { return kTop + (1.0 - (y - y_min) / (y_max - y_min)) * plot_h; };

  // The grid and the y axis's ticks.
  for (const double t : y_ticks) {
    svg += QStringLiteral("<line class=\"grid\" x1=\"%1\" x2=\"%2\" y1=\"%3\" y2=\"%3\"/>")
               .arg(Fixed(kLeft), Fixed(kLeft + plot_w), Fixed(Y(t)));
    svg += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"end\">%3</text>")
               .arg(Fixed(kLeft - 6), Fixed(Y(t) + 4), TickText(t, step_y));
  }
  // The x axis's ticks: dates as dates.
  std::vector<double> x_ticks = Ticks(x_low, x_high, x_dates ? 6 : 8);
  if (x_dates) {
    x_ticks.clear();
    const int count = 6;
    const double span = x_high - x_low;
    // Date ticks are 7 evenly spaced whole days. Over a short span, rounding repeats days, and
    // unique removes those repeats from the ascending list.
    for (int i = 0; i <= count; ++i) x_ticks.push_back(std::round(x_low + span * i / count));
    x_ticks.erase(std::unique(x_ticks.begin(), x_ticks.end()), x_ticks.end());
  }
  const double step_x = x_ticks.size() > 1 ? x_ticks[1] - x_ticks[0] : 1.0;
  for (const double t : x_ticks) {
    // Ticks outside the padded x range are skipped.
    if (t < xa || t > xb) continue;
    const QString text = x_dates ? QDate::fromJulianDay(static_cast<qint64>(t)).toString(Qt::ISODate) : TickText(t, step_x);
    svg += QStringLiteral("<line class=\"axis\" x1=\"%1\" x2=\"%1\" y1=\"%2\" y2=\"%3\"/>")
               .arg(Fixed(X(t)), Fixed(kTop + plot_h), Fixed(kTop + plot_h + 4));
    svg += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"middle\">%3</text>")
               .arg(Fixed(X(t)), Fixed(kTop + plot_h + 17), Escape(text));
  }
  // Bands first, under everything.
  for (const Band& b : bands) {
    if (b.points.empty()) continue;
    QString path;
    // The polygon traces the upper edge left to right, then the lower edge right to left, with
    // both clipped to the y axis's ends.
    for (const BandPoint& p : b.points) path += QStringLiteral("%1,%2 ").arg(Fixed(X(p.x)), Fixed(Y(std::min(p.high, y_max))));
    for (auto p = b.points.rbegin(); p != b.points.rend(); ++p)
      path += QStringLiteral("%1,%2 ").arg(Fixed(X(p->x)), Fixed(Y(std::max(p->low, y_min))));
    svg += QStringLiteral("<polygon class=\"%1\" points=\"%2\"/>").arg(b.inner ? "zone" : "band", path.trimmed());
  }
  for (const Limit& l : limits) {
    svg += QStringLiteral("<line class=\"limit\" x1=\"%1\" x2=\"%2\" y1=\"%3\" y2=\"%3\"/>")
               .arg(Fixed(kLeft), Fixed(kLeft + plot_w), Fixed(Y(l.y)));
  }
  // The axes.
  svg += QStringLiteral("<line class=\"axis\" x1=\"%1\" x2=\"%1\" y1=\"%2\" y2=\"%3\"/>")
             .arg(Fixed(kLeft), Fixed(kTop), Fixed(kTop + plot_h));
  svg += QStringLiteral("<line class=\"axis\" x1=\"%1\" x2=\"%2\" y1=\"%3\" y2=\"%3\"/>")
             .arg(Fixed(kLeft), Fixed(kLeft + plot_w), Fixed(kTop + plot_h));
  // A zero line is drawn only when the range crosses zero.
  if (y_min < 0 && y_max > 0) {
    svg += QStringLiteral("<line class=\"axis\" x1=\"%1\" x2=\"%2\" y1=\"%3\" y2=\"%3\"/>")
               .arg(Fixed(kLeft), Fixed(kLeft + plot_w), Fixed(Y(0)));
  }
  svg += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"middle\">%3</text>")
             .arg(Fixed(kLeft + plot_w / 2), Fixed(height - 8.0), Escape(x_label));
  svg += QStringLiteral("<text x=\"14\" y=\"%1\" text-anchor=\"middle\" transform=\"rotate(-90 14 %1)\">%2</text>")
             .arg(Fixed(kTop + plot_h / 2), Escape(y_label));

  // The index is shared by whiskers and series, so colour classes s0 to s3 cycle across both in
  // that order.
  int index = 0;
  QString legend;
  double legend_x = 12;  // a row of its own under the title
  auto add_legend = [&](const QString& name, const QString& cls) {
    legend += QStringLiteral("<rect class=\"%1\" x=\"%2\" y=\"27\" width=\"10\" height=\"10\"/>"
                             "<text x=\"%3\" y=\"36\">%4</text>")
                  .arg(cls, Fixed(legend_x), Fixed(legend_x + 14), Escape(name));
    // The next legend entry's position is estimated at 7 pixels per character of the name.
    legend_x += 24 + 7.0 * name.size();
  };
  for (const Band& b : bands) add_legend(b.name, b.inner ? QStringLiteral("zone") : QStringLiteral("band"));
  for (const Whiskers& w : whiskers) {
    const QString cls = QStringLiteral("s%1").arg(index++ % 4);
    add_legend(w.name, cls);
    for (const Whisker& p : w.whiskers) {
      // A whisker with a non-finite end is not drawn.
      if (!std::isfinite(p.low) || !std::isfinite(p.high)) continue;
      svg += QStringLiteral("<line class=\"%1 whisker\" x1=\"%2\" x2=\"%2\" y1=\"%3\" y2=\"%4\"/>")
                 .arg(cls, Fixed(X(p.x)), Fixed(Y(p.low)), Fixed(Y(p.high)));
      svg += QStringLiteral("<circle class=\"%1\" cx=\"%2\" cy=\"%3\" r=\"3\"><title>%4: mean %5, %6 to %7</title></circle>")
                 .arg(cls, Fixed(X(p.x)), Fixed(Y(p.mean)), Escape(w.name), QString::number(p.mean, 'g', 4),
                      QString::number(p.low, 'g', 4), QString::number(p.high, 'g', 4));
    }
  }
  for (const Series& s : series) {
    const QString cls = QStringLiteral("s%1").arg(index++ % 4);
    add_legend(s.name, cls);
    QString path;
    for (const Point& p : s.points) {
      // Non-finite y values are left out, so the line joins across the gap.
      if (std::isfinite(p.y)) path += QStringLiteral("%1,%2 ").arg(Fixed(X(p.x)), Fixed(Y(p.y)));
    }
    if (s.points.size() > 1) svg += QStringLiteral("<polyline class=\"%1 line\" points=\"%2\"/>").arg(cls, path.trimmed());
    // A few points are labelled with their values, readable in a picture of the page.
    const bool labelled = s.points.size() <= 16;
    for (const Point& p : s.points) {
      if (!std::isfinite(p.y)) continue;
      if (labelled) {
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"middle\">%3</text>")
                   .arg(Fixed(X(p.x)), Fixed(Y(p.y) - 7), QString::number(p.y, 'g', 3));
      }
      const QString x_text =
          x_dates ? QDate::fromJulianDay(static_cast<qint64>(p.x)).toString(Qt::ISODate) : QString::number(p.x, 'g', 6);
      svg += QStringLiteral("<circle class=\"%1\" cx=\"%2\" cy=\"%3\" r=\"3\"><title>%4 %5: %6</title></circle>")
                 .arg(cls, Fixed(X(p.x)), Fixed(Y(p.y)), Escape(s.name), Escape(x_text), QString::number(p.y, 'g', 4));
    }
  }
  for (const Limit& l : limits) add_legend(l.name, QStringLiteral("limit"));
  // The legend comes last, so it is drawn over the plot.
  svg += legend + QStringLiteral("</svg>");
  return svg;
}

}  // namespace cal::lineview
