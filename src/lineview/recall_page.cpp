/*
 * Builds the recall page, which lists every calibration verified with a given meter serial and/or
 * shunt id in a date period, as paged HTML or as a full CSV. The request's parameters are checked
 * first. The meter and shunt filters become nullable SQL parameters, and one parameter list feeds
 * the count query, the paged query and the CSV query. The HTML path runs a count first, so the
 * pager and summary know the total. It then fetches one page with LIMIT and OFFSET appended to the
 * same four parameters.
 */
#include <QRegularExpression>

#include "base/csv.h"
#include "lineview/html.h"
#include "lineview/line_pages.h"

namespace cal::lineview {

namespace {

// Shared by the page and CSV queries, so column indexes match in both renderers: 0 station, 1
// serial, 2 test date, 3 passed, 4 margin, 5 supply model, 6 meter serial, 7 shunt id, 8 tester, 9
// report number, 10 saved at, 11 QA tester.
constexpr const char* kRecallColumns =
    "station, sn, test_date, passed, min_margin, supply_model, meter_serial, shunt_id, test_by_p31, report_number, "
    "to_char(at, 'YYYY-MM-DD HH24:MI'), test_by_qa";
// $5 and $6 are the page size and offset, pushed after the four filter parameters.
const QByteArray kRecallPageSql = QByteArray("SELECT ") + kRecallColumns +
                                  " FROM reference_events($1, $2, $3::date, $4::date) LIMIT $5 OFFSET $6";
const QByteArray kRecallCsvSql = QByteArray("SELECT ") + kRecallColumns + " FROM reference_events($1, $2, $3::date, $4::date)";
// A NULL meter or shunt parameter switches that filter off, so a request naming only one reference
// matches on that one alone.
constexpr const char* kRecallCountSql =
    "SELECT count(*) FROM calibration_events e WHERE ($1::text IS NULL OR e.meter_serial = $1) "
    "AND ($2::text IS NULL OR e.shunt_id = $2) AND e.test_date BETWEEN $3::date AND $4::date";

// Turns a fractional margin into a percentage with one decimal, coloured by how close it is to the
// limit: 0.153 gives "15.3 %" in amber, -0.02 gives "-2.0 %" in red, 0.25 is left plain, and a
// missing margin shows a dash.
QString Margin(std::optional<double> margin) {
  if (!margin) return QStringLiteral("–");
  const QString text = QStringLiteral("%1 %").arg(*margin * 100.0, 0, 'f', 1);
  return *margin < 0 ? QStringLiteral("<span class=\"red\">%1</span>").arg(text)
         : *margin < 0.2 ? QStringLiteral("<span class=\"amber\">%1</span>").arg(text)
                         : text;
}

}  // namespace

Reply LinePages::Recall(const RequestParams::Map& map, bool csv) {
  RequestParams params(map);
  const QDate today = today_();
  const QString meter = params.Text("meter");
  const QString shunt = params.Text("shunt");
  // By default the period runs from 364 days before today through today, which is 365 days
  // inclusive.
  const auto period = params.Dates(today.addDays(-364), today, kRecallDays);
  const int page = params.Integer("page", 1, 1000000, 1);
  // Any bad parameter answers 400 with the first error recorded, before any query runs.
  if (!params.ok()) return BadRequest(params.error());
  const bool asked = !meter.isEmpty() || !shunt.isEmpty();
  // A CSV has no page to prompt on, so it needs at least one reference to recall.
  if (csv && !asked) return BadRequest(QStringLiteral("The parameter “meter” or “shunt” must name the reference to recall."));
  // An empty filter becomes SQL NULL, which the queries read as "no filter on this column".
  auto optional = [](const QString& t) { return t.isEmpty() ? std::nullopt : std::optional(t.toUtf8()); };
  DbParameters values = {optional(meter), optional(shunt), period.from.toString(Qt::ISODate).toUtf8(),
                         period.to.toString(Qt::ISODate).toUtf8()};
  const QString from = period.from.toString(Qt::ISODate), to = period.to.toString(Qt::ISODate);
  if (csv) {
    // The file is named after the meter, or the shunt when no meter is given. Any character
    // outside letters, digits, dot, underscore and hyphen becomes "_", so "AB 12/3" gives
    // "recall-AB_12_3-<from>-<to>.csv".
    const QString name = QStringLiteral("recall-%1-%2-%3.csv")
                             .arg(QString(meter.isEmpty() ? shunt : meter).replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_")), from, to);
    return Csv(name, kRecallCsvSql.constData(), values,
               QStringLiteral("station,serial,test_date,verdict,margin,supply_model,meter_serial,shunt_id,tester,"
                              "report_number,saved_at,tester_qa"),
               [](const DbRows& r, int i) {
                 // Free-text columns go through CsvField. The test date, margin and saved-at
                 // columns are written as the database returns them.
                 QStringList f;
                 f << CsvField(r.text(i, 0), true) << CsvField(r.text(i, 1), true) << r.text(i, 2)
                   << (r.flag(i, 3) ? QStringLiteral("PASS") : QStringLiteral("FAIL")) << r.text(i, 4)
                   << CsvField(r.text(i, 5), true) << CsvField(r.text(i, 6), true) << CsvField(r.text(i, 7), true)
                   << CsvField(r.text(i, 8), true) << CsvField(r.text(i, 9), true) << r.text(i, 10)
                   << CsvField(r.text(i, 11), true);
                 return f.join(u',');
               });
  }
  // The form is refilled with the request's values, so the user can adjust the filters and
  // resubmit.
  QString content =
      QStringLiteral("<form class=\"filters\" method=\"get\" action=\"/recall\">"
                     "<label>Meter serial<input name=\"meter\" value=\"%1\"></label>"
                     "<label>Shunt id<input name=\"shunt\" value=\"%2\"></label>"
                     "<label>From<input name=\"from\" type=\"date\" value=\"%3\"></label>"
                     "<label>To<input name=\"to\" type=\"date\" value=\"%4\"></label>"
                     "<button type=\"submit\">Show</button></form>")
          .arg(Escape(meter), Escape(shunt), from, to);
  // With no reference named, only the form and a hint are shown, and no query runs.
  if (!asked) {
    content += QStringLiteral("<p>Name a meter's serial number or a shunt's id (or both) to list every calibration "
                              "verified with it in the period, nearest its limits first.</p>");
    return {200, "text/html; charset=utf-8", Page(QStringLiteral("Recall"), QStringLiteral("Recall"), content), {}, {}};
  }
  // The total comes from its own count query over calibration_events with the same four
  // parameters, not from the paged rows.
  LineDb::Answer count = db_.Query(kRecallCountSql, values);
  if (!count.rows) return FailurePage(*count.failure);
  const qint64 total = count.rows->integer(0, 0);
  DbParameters page_values = values;
  page_values.push_back(QByteArray::number(kRecallPage));
  // The offset is computed in 64 bits: page can be up to 1000000, and its product with the page
  // size could overflow an int.
  page_values.push_back(QByteArray::number(static_cast<qint64>(page - 1) * kRecallPage));
  LineDb::Answer answer = db_.Query(kRecallPageSql.constData(), page_values);
  if (!answer.rows) return FailurePage(*answer.failure);
  const DbRows& r = *answer.rows;
  // Holds the filters without the page number. The pager and the CSV link both reuse it.
  QString query = QStringLiteral("from=%1&to=%2").arg(from, to);
  if (!meter.isEmpty()) query += QStringLiteral("&meter=") + QueryValue(meter);
  if (!shunt.isEmpty()) query += QStringLiteral("&shunt=") + QueryValue(shunt);
  // Rounds up and never gives less than 1: for a page size of 50, 101 rows give 3 pages and 0 rows
  // give 1. A page number past the last one shows no Next link and an empty table.
  const qint64 pages = std::max<qint64>(1, (total + kRecallPage - 1) / kRecallPage);
  QString pager = QStringLiteral("<nav class=\"pager\" aria-label=\"Pages of the list\">");
  // The query is escaped because it sits in an href, which turns each "&" into "&amp;".
  if (page > 1) pager += QStringLiteral("<a href=\"/recall?%1&amp;page=%2\">← Previous</a>").arg(Escape(query), QString::number(page - 1));
  pager += QStringLiteral("<span>Page %1 of %2</span>").arg(page).arg(pages);
  if (page < pages) pager += QStringLiteral("<a href=\"/recall?%1&amp;page=%2\">Next →</a>").arg(Escape(query), QString::number(page + 1));
  pager += QStringLiteral("</nav>");
  QString rows;
  // The margin cell sorts on the raw number in data-sort while showing the formatted text. The
  // saved-at column (10) is left out of the HTML. The tester cell combines columns 8 and 11.
  for (int i = 0; i < r.rows(); ++i) {
    rows += QStringLiteral("<tr><td class=\"text\">%1</td><td class=\"text\"><a href=\"/unit?sn=%2\">%3</a></td>"
                           "<td class=\"text\">%4</td><td class=\"text\">%5</td><td data-sort=\"%6\">%7</td>"
                           "<td class=\"text\">%8</td><td class=\"text\">%9</td>")
                .arg(Escape(r.text(i, 0)), QueryValue(r.text(i, 1)), Escape(r.text(i, 1)), Escape(r.text(i, 2)),
                     Verdict(r.flag(i, 3)),
                     Escape(r.text(i, 4)), Margin(r.number(i, 4)), Escape(r.text(i, 5)), Escape(r.text(i, 6))) +
            QStringLiteral("<td class=\"text\">%1</td><td class=\"text\">%2</td><td class=\"text\">%3</td></tr>")
                .arg(Escape(r.text(i, 7)), Escape(Testers(r.text(i, 8), r.text(i, 11))), Escape(r.text(i, 9)));
  }
  // The filter on "." drops the empty entry for an unnamed reference, so the text reads "meter X",
  // "shunt Y" or "meter X and shunt Y". The CSV link reuses the same query, without a page, so it
  // covers all total rows.
  content += QStringLiteral("<p id=\"recall-summary\" data-count=\"%1\"><b>%1</b> calibrations were verified with %2 from %3 "
                            "to %4, nearest their limits first (margin: how much of its band the point nearest its "
                            "limit had left; below 0 outside). <a href=\"/recall.csv?%5\" download>CSV of all %1</a></p>")
                 .arg(total)
                 .arg(Escape(QStringList{meter.isEmpty() ? QString() : QStringLiteral("meter ") + meter,
                                         shunt.isEmpty() ? QString() : QStringLiteral("shunt ") + shunt}
                                 .filter(QRegularExpression(QStringLiteral(".")))
                                 .join(QStringLiteral(" and "))),
                      from, to, Escape(query)) +
             pager +
             QStringLiteral("<table class=\"sortable\" id=\"recall-rows\"><thead><tr><th class=\"text\">Station</th>"
                            "<th class=\"text\">Serial</th><th class=\"text\">Test date</th><th class=\"text\">Verdict</th>"
                            "<th>Margin</th><th class=\"text\">Supply model</th><th class=\"text\">Meter</th>"
                            "<th class=\"text\">Shunt</th><th class=\"text\">Tester</th><th class=\"text\">Report</th>"
                            "</tr></thead><tbody>%1</tbody></table>")
                 .arg(rows) +
             pager;
  return {200, "text/html; charset=utf-8", Page(QStringLiteral("Recall"), QStringLiteral("Recall"), content), {}, {}};
}

}  // namespace cal::lineview
