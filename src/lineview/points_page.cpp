/*
 * Builds the test-points page. For one supply model and period, it asks the server's
 * point_distribution function for each point's statistics. It then draws a chart and a sortable
 * table for voltage and for current, and counts the points as left. A second query follows one
 * chosen point's weekly mean of Output − Display over whole weeks ending with the period, plotted
 * against that point's band. An unusable filter answers 400, and either query failing replaces the
 * whole page with the failure page.
 */
#include <cmath>
#include <map>

#include "config/calibration_ini.h"
#include "link/supply_models.h"
#include "lineview/html.h"
#include "lineview/line_pages.h"
#include "lineview/svg_chart.h"

namespace cal::lineview {

namespace {

// Parameters are the model, from and to, then the voltage Out limits low and high and the current
// ones; columns are read by position below (0 as_found through 20 out_cpk), so their order must
// stay as listed.
constexpr const char* kDistributionSql =
    "SELECT as_found, kind, step, setting, display, n, mean, sd, low, high, band, zone, cpk, out_n, out_mean, out_sd, "
    "out_low, out_high, out_lower, out_upper, out_cpk FROM point_distribution($1, $2::date, $3::date, $4, $5, $6, $7)";

// A chosen point's weekly mean of Output − Display as left, from the kept sums.
constexpr const char* kTrendSql[] = {
    "SELECT date_trunc('week', test_date)::date, sum(v_dev_n), sum(v_dev) / nullif(sum(v_dev_n), 0) FROM point_sums "
    "WHERE supply_model = $1 AND test_date BETWEEN $2::date AND $3::date AND NOT as_found AND NOT stepless AND step = $4 "
    "GROUP BY 1 ORDER BY 1",
    "SELECT date_trunc('week', test_date)::date, sum(c_dev_n), sum(c_dev) / nullif(sum(c_dev_n), 0) FROM point_sums "
    "WHERE supply_model = $1 AND test_date BETWEEN $2::date AND $3::date AND NOT as_found AND NOT stepless AND step = $4 "
    "GROUP BY 1 ORDER BY 1"};

QString CpkCell(std::optional<double> cpk) {
  if (!cpk) return QStringLiteral("<td>–</td>");
  // For example, 1.2 is below 1.33 but not below 1, so the cell is amber; 0.9 is red, and 1.5 gets
  // no class.
  const QString cls = *cpk < 1.0 ? QStringLiteral(" class=\"red\"") : *cpk < 1.33 ? QStringLiteral(" class=\"amber\"") : QString();
  return QStringLiteral("<td><span%1>%2</span></td>").arg(cls, QString::number(*cpk, 'f', 2));
}

}  // namespace

Reply LinePages::Points(const RequestParams::Map& map) {
  RequestParams params(map);
  const QDate today = today_();
  QStringList models;
  for (const SupplyModelInfo& m : kSupplyModels) models << QLatin1String(m.name);
  // The model defaults to the second entry of kSupplyModels.
  const QString model = params.Choice("model", models, models[1]);
  // The default period is today − 29 through today, thirty days; kPointsDays is passed to Dates as
  // the longest span.
  const auto period = params.Dates(today.addDays(-29), today, kPointsDays);
  const QString kind = params.Choice("kind", {QStringLiteral("V"), QStringLiteral("C")}, QStringLiteral("V"));
  const QString point = params.Text("point", 16);
  const int weeks = params.Integer("weeks", 1, 520, 26);
  if (!params.ok()) return BadRequest(params.error());
  const auto& l = config_.limits;
  // Nine significant digits carry any float limit to the server exactly: 0.1f travels as
  // 0.100000001.
  auto number = [](double v) { return QByteArray::number(v, 'g', 9); };
  LineDb::Answer answer =
      db_.Query(kDistributionSql, {model.toUtf8(), period.from.toString(Qt::ISODate).toUtf8(),
                                   period.to.toString(Qt::ISODate).toUtf8(), number(l[kVLimitOutDn]),
                                   number(l[kVLimitOutUp]), number(l[kCLimitOutDn]), number(l[kCLimitOutUp])});
  // A failed query ends the page at once, before anything is drawn.
  if (!answer.rows) return FailurePage(*answer.failure);
  const DbRows& r = *answer.rows;

  QString content = Form(
      QStringLiteral("/points"),
      [&] {
        QString f;
        f += QStringLiteral("<label>Supply model<select name=\"model\">");
        for (const QString& m : models)
          f += QStringLiteral("<option%1>%2</option>").arg(m == model ? QStringLiteral(" selected") : QString(), Escape(m));
        f += QStringLiteral("</select></label>");
        f += QStringLiteral("<label>From<input name=\"from\" type=\"date\" value=\"%1\"></label>"
                            "<label>To<input name=\"to\" type=\"date\" value=\"%2\"></label>")
                 .arg(period.from.toString(Qt::ISODate), period.to.toString(Qt::ISODate));
        f += QStringLiteral("<label>Trend of<select name=\"kind\"><option value=\"V\"%1>voltage</option>"
                            "<option value=\"C\"%2>current</option></select></label>")
                 .arg(kind == QLatin1String("V") ? QStringLiteral(" selected") : QString(),
                      kind == QLatin1String("C") ? QStringLiteral(" selected") : QString());
        f += QStringLiteral("<label>Point (step)<input name=\"point\" value=\"%1\" size=\"5\"></label>"
                            "<label>Weeks<input name=\"weeks\" type=\"number\" min=\"1\" max=\"520\" value=\"%2\"></label>")
                 .arg(Escape(point), QString::number(weeks));
        return f;
      }());
  content += QStringLiteral(
      "<p class=\"muted\">Output − Display is judged against the accuracy band at the point's mean Display; under the "
      "guarded rule a point is accepted within the guarded zone (the band less its U). Display − Setting is judged "
      "against the Out limits (voltage %1 to %2 V, current %3 to %4 A). Cpk below 1.33 is amber, below 1 red.</p>")
                 .arg(l[kVLimitOutDn])
                 .arg(l[kVLimitOutUp])
                 .arg(l[kCLimitOutDn])
                 .arg(l[kCLimitOutUp]);
  QString first_step;
  std::optional<double> point_band;
  qint64 total_n = 0;
  // All rows are scanned twice, once per kind, keeping only those whose column 1 matches.
  for (const QString& k : {QStringLiteral("V"), QStringLiteral("C")}) {
    const bool volts = k == QLatin1String("V");
    const QString unit = volts ? QStringLiteral("V") : QStringLiteral("A");
    SvgChart chart;
    chart.title = QStringLiteral("%1 %2: Output − Display per test point").arg(model, volts ? QStringLiteral("voltage") : QStringLiteral("current"));
    chart.x_label = QStringLiteral("Setting (%1)").arg(unit);
    chart.y_label = QStringLiteral("Output − Display (%1)").arg(unit);
    SvgChart::Band band{QStringLiteral("band"), {}, false}, zone{QStringLiteral("guarded zone"), {}, true};
    SvgChart::Whiskers left{QStringLiteral("as left (low–high, mean)"), {}}, found{QStringLiteral("as found"), {}};
    QString rows;
    for (int i = 0; i < r.rows(); ++i) {
      if (r.text(i, 1) != k) continue;
      const bool as_found = r.flag(i, 0);
      const QString step = r.text(i, 2);
      const auto setting = r.number(i, 3);
      const auto mean = r.number(i, 6), low = r.number(i, 8), high = r.number(i, 9), b = r.number(i, 10),
                 z = r.number(i, 11);
      // total_n counts as-left results of both kinds; as-found rows go only to their whiskers and
      // table rows.
      if (!as_found) total_n += r.integer(i, 5);
      // The first as-left step of the chosen kind, in the order the server returns rows, becomes
      // the point followed when none is given.
      if (!as_found && volts == (kind == QLatin1String("V")) && first_step.isEmpty()) first_step = step;
      // Runs after first_step is set, so with no point given that same first row also supplies the
      // band for the trend's limit lines.
      if (!as_found && k == kind && step == (point.isEmpty() ? first_step : point)) point_band = b;
      // A whisker needs setting, mean, low and high; a row missing any of them is still listed in
      // the table.
      if (setting && mean && low && high) (as_found ? found : left).whiskers.push_back({*setting, *low, *mean, *high});
      // Band and guarded zone are drawn symmetric about zero, so a band of 0.02 at 5 V spans −0.02
      // to 0.02; the zone appears only where it is positive.
      if (!as_found && setting && b) band.points.push_back({*setting, -*b, *b});
      if (!as_found && setting && z && *z > 0) zone.points.push_back({*setting, -*z, *z});
      const QString out_limits = QStringLiteral("%1 to %2").arg(Number(r.number(i, 18), 3), Number(r.number(i, 19), 3));
      // Each step links back to this page with the same filters plus its own kind and step,
      // landing on the trend.
      rows += QStringLiteral("<tr><td class=\"text\">%1</td><td class=\"text\"><a href=\"/points?model=%2&amp;from=%3&amp;to=%4&amp;"
                             "kind=%5&amp;point=%6&amp;weeks=%7#trend\">%8</a></td><td>%9</td>")
                  .arg(as_found ? QStringLiteral("as found") : QStringLiteral("as left"), QueryValue(model),
                       period.from.toString(Qt::ISODate), period.to.toString(Qt::ISODate), k, QueryValue(step),
                       QString::number(weeks), Escape(step), Number(setting, 3)) +
              QStringLiteral("<td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>±%6</td><td>%7</td><td>%8</td>")
                  .arg(r.text(i, 5), Number(mean, 5), Number(r.number(i, 7), 5), Number(low, 5), Number(high, 5),
                       Number(b, 4), Number(z, 4).prepend(z ? QStringLiteral("±") : QString()))
                  .arg(Number(r.number(i, 4), 3)) +
              CpkCell(r.number(i, 12)) +
              QStringLiteral("<td>%1</td><td>%2</td><td>%3</td><td>%4</td>")
                  .arg(r.text(i, 13), Number(r.number(i, 14), 5), Number(r.number(i, 15), 5), out_limits) +
              CpkCell(r.number(i, 20)) + QStringLiteral("</tr>");
    }
    // Band and zone as drawn from the lowest setting to the highest.
    auto by_x = [](auto& points) {
      std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
    };
    by_x(band.points);
    by_x(zone.points);
    chart.bands = {band};
    if (!zone.points.empty()) chart.bands.push_back(zone);
    chart.whiskers = {left, found};
    content += QStringLiteral("<h2>%1</h2>").arg(volts ? QStringLiteral("Voltage") : QStringLiteral("Current")) +
               chart.Render(900, 320) +
               QStringLiteral("<table class=\"sortable\" id=\"points-%1\"><thead><tr><th class=\"text\">Table</th>"
                              "<th class=\"text\">Step</th><th>Setting</th><th>n</th><th>Mean</th><th>SD</th><th>Low</th>"
                              "<th>High</th><th>Band</th><th>Guarded zone</th><th>Display</th><th>Cpk</th>"
                              "<th>Out n</th><th>Out mean</th><th>Out SD</th><th>Out limits</th><th>Out Cpk</th></tr>"
                              "</thead><tbody>%2</tbody></table>")
                   .arg(k, rows);
  }
  const QString chosen = point.isEmpty() ? first_step : point;
  // The summary goes before the first <h2>, the voltage heading, so it follows the explanatory
  // paragraph; it is inserted only now because total_n needs both passes.
  content.insert(content.indexOf(QStringLiteral("<h2>")),
                 QStringLiteral("<p id=\"points-summary\" data-points=\"%1\">%1 points as left of %2 in this period.</p>")
                     .arg(total_n)
                     .arg(Escape(model)));
  // The trend of one point's mean over the weeks ending with the period.
  content += QStringLiteral("<h2 id=\"trend\">Trend of point %1 (%2), as left</h2>")
                 .arg(Escape(chosen), kind == QLatin1String("V") ? QStringLiteral("voltage") : QStringLiteral("current"));
  // Empty only when no point was given and no as-left row of the chosen kind exists.
  if (chosen.isEmpty()) {
    content += QStringLiteral("<p class=\"muted\">No point to follow in this period.</p>");
  } else {
    // The window is whole weeks ending on the period's last day: weeks = 26 gives to − 181 through
    // to, 182 days, which date_trunc then groups by Monday.
    const QDate start = period.to.addDays(-7 * weeks + 1);
    LineDb::Answer trend = db_.Query(kTrendSql[kind == QLatin1String("V") ? 0 : 1],
                                     {model.toUtf8(), start.toString(Qt::ISODate).toUtf8(),
                                      period.to.toString(Qt::ISODate).toUtf8(), chosen.toUtf8()});
    // A failed trend query replaces the whole page, the distribution already built included.
    if (!trend.rows) return FailurePage(*trend.failure);
    SvgChart chart;
    chart.title = QStringLiteral("Weekly mean of Output − Display at point %1").arg(chosen);
    chart.x_label = QStringLiteral("Week (its Monday)");
    chart.y_label = QStringLiteral("Mean (%1)").arg(kind == QLatin1String("V") ? QStringLiteral("V") : QStringLiteral("A"));
    chart.x_dates = true;
    SvgChart::Series s{QStringLiteral("weekly mean"), {}};
    QString rows;
    for (int i = 0; i < trend.rows->rows(); ++i) {
      const QDate week = QDate::fromString(trend.rows->text(i, 0), Qt::ISODate);
      // A week whose mean is NULL is left off the line but still listed with its n in the table; x
      // is the Julian day so the chart can label dates.
      if (const auto m = trend.rows->number(i, 2)) s.points.push_back({static_cast<double>(week.toJulianDay()), *m});
      rows += QStringLiteral("<tr><td class=\"text\">%1</td><td>%2</td><td>%3</td></tr>")
                  .arg(week.toString(Qt::ISODate), trend.rows->text(i, 1), Number(trend.rows->number(i, 2), 5));
    }
    chart.series = {s};
    // Limit lines at ± the chosen point's band, drawn only when its as-left row was found in the
    // distribution.
    if (point_band) chart.limits = {{QStringLiteral("band"), *point_band}, {QStringLiteral("−band"), -*point_band}};
    content += chart.Render(900, 280) +
               QStringLiteral("<table class=\"sortable\" id=\"trend-rows\"><thead><tr><th class=\"text\">Week</th><th>n</th>"
                              "<th>Mean</th></tr></thead><tbody>%1</tbody></table>")
                   .arg(rows);
  }
  return {200, "text/html; charset=utf-8", Page(QStringLiteral("Test points"), QStringLiteral("Test points"), content), {}, {}};
}

}  // namespace cal::lineview
