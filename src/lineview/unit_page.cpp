/*
 * Builds a unit's page from its serial number. It queries the unit's calibration history, then the
 * measured points of all those events in a single query, and groups the points by event into
 * as-found and as-left tables. It renders a history table and one details block per event. It then
 * loads the stored report through CentralLink and draws it with the station's ReportPage into SVG
 * pages. A failed query or report load replaces the whole page with a failure page.
 */
#include <QRegularExpression>
#include <map>

#include "central/central_link.h"
#include "lineview/html.h"
#include "lineview/line_pages.h"
#include "report/report_page.h"
#include "report/svg_canvas.h"
#include "stored/stored_report.h"

namespace cal::lineview {

namespace {

// Indexes used below: 0 id, 1 station, 2 sn, 3 saved at, 4 test date, 5 passed, 6 as found, 7 and
// 8 testers, 11 to 13 meter maker, model and serial, 14 meter due, 15 shunt, 16 shunt due, 17
// rule, 18 report, 20 migrated.
constexpr const char* kHistorySql =
    "SELECT id, station, sn, to_char(at, 'YYYY-MM-DD HH24:MI'), test_date, passed, as_found_pass, test_by_p31, "
    "test_by_qa, supply_model, client_model, meter_maker, meter_model, meter_serial, meter_cal_due, shunt_id, "
    "shunt_cal_due, decision_rule, report_number, min_margin, migrated FROM unit_history($1)";
// Sorting by as_found DESC puts as-found points before as-left points within an event, and ord
// keeps the step order as rows are appended.
constexpr const char* kPointsSql =
    "SELECT event_id, as_found, step, sv, dv, ov, sc, dc, oc FROM event_points WHERE event_id = ANY($1::bigint[]) "
    "ORDER BY event_id, as_found DESC, ord";

// A NULL as-found verdict means it was not measured, which is distinct from FAIL.
QString Found(const DbRows& r, int i) {
  if (r.null(i, 6)) return QStringLiteral("<span class=\"muted\">not measured</span>");
  return Verdict(r.flag(i, 6));
}

}  // namespace

Reply LinePages::Unit(const RequestParams::Map& map) {
  RequestParams params(map);
  const QString sn = params.Text("sn", 32);
  if (!params.ok()) return BadRequest(params.error());
  QString content = QStringLiteral("<form class=\"filters noprint\" method=\"get\" action=\"/unit\">"
                                   "<label>Serial number<input name=\"sn\" value=\"%1\" required></label>"
                                   "<button type=\"submit\">Show</button></form>")
                        .arg(Escape(sn));
  // With no serial, only the form and a hint are shown, and nothing is queried.
  if (sn.isEmpty()) {
    content += QStringLiteral("<p>Give a unit's serial number to see every calibration of it on any station, and its "
                              "report as stored.</p>");
    return {200, "text/html; charset=utf-8", Page(QStringLiteral("Unit"), QStringLiteral("Unit"), content), {}, {}};
  }
  LineDb::Answer history = db_.Query(kHistorySql, {sn.toUtf8()});
  if (!history.rows) return FailurePage(*history.failure);
  const DbRows& h = *history.rows;
  QStringList ids;
  for (int i = 0; i < h.rows(); ++i) ids << h.text(i, 0);
  // The ids are sent as a Postgres array literal such as "{12,15}". An empty history gives "{}",
  // which matches no points.
  LineDb::Answer points = db_.Query(kPointsSql, {QStringLiteral("{%1}").arg(ids.join(u',')).toUtf8()});
  if (!points.rows) return FailurePage(*points.failure);
  // Each event's points, as found then as left.
  std::map<qint64, std::array<QString, 2>> tables;
  const DbRows& p = *points.rows;
  for (int i = 0; i < p.rows(); ++i) {
    // The flag in column 1 picks slot 0 for as-found rows and slot 1 for as-left rows.
    QString& rows = tables[p.integer(i, 0)][p.flag(i, 1) ? 0 : 1];
    rows += QStringLiteral("<tr><td class=\"text\">%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>%6</td><td>%7</td></tr>")
                .arg(Escape(p.text(i, 2)), Escape(p.text(i, 3)), Escape(p.text(i, 4)), Escape(p.text(i, 5)),
                     Escape(p.text(i, 6)), Escape(p.text(i, 7)), Escape(p.text(i, 8)));
  }
  QString rows, details;
  for (int i = 0; i < h.rows(); ++i) {
    // Joins maker, model and serial, then trims, so a reference with all three empty yields an
    // empty string.
    const QString meter = QStringList{h.text(i, 11), h.text(i, 12), h.text(i, 13)}.join(u' ').trimmed();
    // Gives "meter <name> (due <date>)", followed by "; shunt <id> (due <date>)" when a shunt is
    // recorded. Either part is left out when empty.
    const QString refs = QStringLiteral("%1%2").arg(
        meter.isEmpty() ? QString() : QStringLiteral("meter %1 (due %2)").arg(meter, h.text(i, 14)),
        h.text(i, 15).isEmpty() ? QString() : QStringLiteral("; shunt %1 (due %2)").arg(h.text(i, 15), h.text(i, 16)));
    const QString tester = Testers(h.text(i, 7), h.text(i, 8));
    rows += QStringLiteral("<tr><td class=\"text\">%1</td><td class=\"text\">%2</td><td class=\"text\">%3</td>"
                           "<td class=\"text\">%4</td><td class=\"text\">%5</td><td class=\"text\">%6</td>"
                           "<td class=\"text\">%7</td><td class=\"text\">%8</td><td class=\"text\">%9</td></tr>")
                .arg(Escape(h.text(i, 3)), Escape(h.text(i, 1)), Escape(h.text(i, 4)), Found(h, i),
                     Verdict(h.flag(i, 5)),
                     Escape(tester), Escape(refs.isEmpty() ? QStringLiteral("not recorded") : refs),
                     Escape(h.text(i, 17)), Escape(h.text(i, 18)) + (h.flag(i, 20) ? QStringLiteral(" <span class=\"muted\">(migrated)</span>") : QString()));
    // operator[] creates empty tables for an event with no points, which then shows the "No
    // points" notes.
    const auto& t = tables[h.integer(i, 0)];
    const QString head = QStringLiteral("<thead><tr><th class=\"text\">Step</th><th>Setting V</th><th>Display V</th>"
                                        "<th>Output V</th><th>Setting A</th><th>Display A</th><th>Output A</th></tr></thead>");
    details += QStringLiteral("<details><summary>%1 on %2: as found %3, as left %4</summary><div class=\"tables\">")
                   .arg(Escape(h.text(i, 3)), Escape(h.text(i, 1)), Found(h, i),
                        h.flag(i, 5) ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
    details += t[0].isEmpty() ? QStringLiteral("<p class=\"muted\">No points as found.</p>")
                              : QStringLiteral("<h3>As found</h3><table>%1<tbody>%2</tbody></table>").arg(head, t[0]);
    details += t[1].isEmpty() ? QStringLiteral("<p class=\"muted\">No points as left.</p>")
                              : QStringLiteral("<h3>As left</h3><table>%1<tbody>%2</tbody></table>").arg(head, t[1]);
    details += QStringLiteral("</div></details>");
  }
  if (h.rows() == 0) {
    content += QStringLiteral("<p id=\"unit-summary\" data-events=\"0\">No calibration of %1 is on the line's server.</p>")
                   .arg(Escape(sn));
  } else {
    // The heading uses the serial as stored in the last history row, not as typed.
    content += QStringLiteral("<p id=\"unit-summary\" data-events=\"%1\">%1 calibrations of %2, oldest first.</p>")
                   .arg(h.rows())
                   .arg(Escape(h.text(h.rows() - 1, 2))) +
               QStringLiteral("<table class=\"sortable\" id=\"unit-history\"><thead><tr><th class=\"text\">Saved</th>"
                              "<th class=\"text\">Station</th><th class=\"text\">Test date</th><th class=\"text\">As found</th>"
                              "<th class=\"text\">As left</th><th class=\"text\">Tester</th><th class=\"text\">References</th>"
                              "<th class=\"text\">Rule</th><th class=\"text\">Report</th></tr></thead><tbody>%1</tbody></table>")
                   .arg(rows) +
               QStringLiteral("<h2>Points of each calibration</h2>") + details;
  }

  // The report as stored, drawn by the station's own page layout.
  CentralLink link(db_.conninfo(), QStringLiteral("kvr-line-view"));
  link.set_application_name(QStringLiteral("kvr-line-view"));
  link.set_overrides(db_.SessionKeywords());
  // An empty optional means the load itself failed. That discards the history already built and
  // answers with a failure page.
  const std::optional<RecordsQueries::StoredUnitAndRows> unit = link.LoadUnit(sn);
  content += QStringLiteral("<h2>Report as stored</h2>");
  if (!unit) {
    return FailurePage({DbFailure::Kind::kUnavailable, link.error()});
  } else if (!unit->row || unit->report.empty()) {
    content += QStringLiteral("<p class=\"muted\">No report of this unit is stored on the line's server.</p>");
  } else {
    QStringList pages;
    {
      // Holds report_mutex_ while the report is built and drawn, so only one request draws a
      // report at a time.
      const std::lock_guard<std::mutex> lock(report_mutex_);
      const ReportData data = StoredUnitReport(*unit, config_.limits, today_());
      SvgCanvas canvas;
      ReportPage page(canvas, data);
      page.Draw([] {});
      canvas.EndDocument();
      pages = canvas.pages();
    }
    content += QStringLiteral("<p class=\"noprint muted\">As the station reprints it, from the records of station %1. "
                              "Print this page from the browser for a paper copy.</p><div class=\"report\" id=\"report\">%2</div>")
                   .arg(Escape(unit->row->station), pages.join(QString()));
  }
  // The title, like the summary, prefers the stored serial when any history exists.
  return {200, "text/html; charset=utf-8", Page(QStringLiteral("Unit %1").arg(h.rows() > 0 ? h.text(h.rows() - 1, 2) : sn), QStringLiteral("Unit"), content), {}, {}};
}

}  // namespace cal::lineview
