/*
 * Answers the Line now and Yield requests with HTML pages, an HTML fragment or a CSV stream, all
 * built from the line's database. Each handler reads its filters, runs a query through LineDb and
 * turns any DbFailure into an error page with FailurePage; otherwise it builds HTML, passing
 * record text through Escape, and wraps it in Page. Line now uses kStatusSql both for the full
 * page and for the cards fragment that the page names for refreshing. Yield either streams all
 * rows as CSV through Csv and LineDb::Stream, or queries once and folds the rows into totals, a
 * chart and two tables.
 */
#include "lineview/line_pages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <map>

#include "base/csv.h"
#include "lineview/html.h"
#include "lineview/svg_chart.h"

namespace cal::lineview {

namespace {

Q_LOGGING_CATEGORY(lcPages, "cal.lineview")

QByteArray Utf8(const QString& text) { return text.toUtf8(); }
// Empty filter text becomes nullopt and so SQL NULL, which kYieldSql reads as "no filter".
std::optional<QByteArray> Optional(const QString& text) {
  return text.isEmpty() ? std::nullopt : std::optional(text.toUtf8());
}

// A state code without an entry is shown unchanged; the caller escapes it.
QString StateText(const QString& state) {
  static const std::map<QString, QString> kStates = {
      {QStringLiteral("idle"), QStringLiteral("idle")},       {QStringLiteral("stage"), QStringLiteral("in a stage")},
      {QStringLiteral("result"), QStringLiteral("result")},   {QStringLiteral("eeprom"), QStringLiteral("EEPROM editor")},
      {QStringLiteral("stopped"), QStringLiteral("stopped")}, {QStringLiteral("closed"), QStringLiteral("closed")}};
  const auto found = kStates.find(state);
  return found != kStates.end() ? found->second : state;
}

}  // namespace

LinePages::LinePages(LineDb& db, const LineViewConfig& config, std::function<QDate()> today)
    : db_(db), config_(config), today_(std::move(today)) {}

// The reason comes from the parameter check and is shown on the page.
Reply LinePages::BadRequest(const QString& why) {
  return {400, "text/html; charset=utf-8", ErrorPage(400, QStringLiteral("Bad request"), why), {}, {}};
}

// Unavailable and timeout both give 503 because a later request may succeed; a refusal gives 500,
// and LineDb has already logged its SQL.
Reply LinePages::FailurePage(const DbFailure& failure) {
  switch (failure.kind) {
    case DbFailure::Kind::kUnavailable:
      return {503, "text/html; charset=utf-8",
              ErrorPage(503, QStringLiteral("The line's server is not available"),
                        QStringLiteral("This page cannot be shown now: %1. The view tries again at each request; "
                                       "reload the page once the server is back.")
                            .arg(failure.message)),
              {}, {}};
    case DbFailure::Kind::kTimeout:
      return {503, "text/html; charset=utf-8",
              ErrorPage(503, QStringLiteral("The query took too long"),
                        QStringLiteral("%1: choose a shorter period or fewer filters, or try again when the server is "
                                       "less busy.")
                            .arg(failure.message)),
              {}, {}};
    case DbFailure::Kind::kRefused:
      break;
  }
  return {500, "text/html; charset=utf-8",
          ErrorPage(500, QStringLiteral("The view's query was refused"),
                    QStringLiteral("%1. This is a fault of the view or of the server's schema; it is in the view's log.")
                        .arg(failure.message)),
          {}, {}};
}

// ---- Line now ----

namespace {

// Cards reads these columns by position: 0 station to 14 update time, 15 silent, 16 seconds since
// the update, 17 the server's date. Reordering them means changing Cards. refs arrives as JSON
// text, and due dates are counted against the server's date, not the view host's.
constexpr const char* kStatusSql =
    "SELECT station, host, version, state, detail, serial, stage, progress, last_unit, last_verdict, backlog, parked, "
    "refs::text, records, to_char(updated_at, 'YYYY-MM-DD HH24:MI:SS TZ'), silent, "
    "extract(epoch FROM now() - updated_at)::bigint, current_date FROM line_status ORDER BY station";

// Units change at 2 min, 2 h and 2 days, rounding down: 150 s gives "2 min ago", 7199 s "119 min
// ago" and 90000 s "25 h ago". A negative value from clock skew shows as 0 s.
QString Ago(qint64 seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds < 120) return QStringLiteral("%1 s ago").arg(seconds);
  if (seconds < 7200) return QStringLiteral("%1 min ago").arg(seconds / 60);
  if (seconds < 172800) return QStringLiteral("%1 h ago").arg(seconds / 3600);
  return QStringLiteral("%1 days ago").arg(seconds / 86400);
}

}  // namespace

// Returns only the fragment, without the page frame, so that LineNow and LineNowCards share it.
QString LinePages::Cards(const DbRows& r) {
  if (r.rows() == 0) return QStringLiteral("<p class=\"muted\">No station has reported to the line's server yet.</p>");
  QString html = QStringLiteral("<div class=\"cards\">");
  for (int i = 0; i < r.rows(); ++i) {
    const bool silent = r.flag(i, 15);
    const QDate server_today = QDate::fromString(r.text(i, 17), Qt::ISODate);
    QString items;
    auto item = [&](const QString& term, const QString& value) {
      items += QStringLiteral("<dt>%1</dt><dd>%2</dd>").arg(Escape(term), value);
    };
    const QString state = r.text(i, 3);
    // An "In work" item appears only when the station reports a serial.
    if (!r.text(i, 5).isEmpty()) {
      QString unit = Escape(r.text(i, 5));
      if (!r.null(i, 6)) unit += QStringLiteral(", stage %1").arg(r.integer(i, 6));
      if (const auto progress = r.number(i, 7)) {
        // Progress is clamped to 0–1 and shown in percent: 0.374 gives 37 and 1.2 gives 100. The
        // same number is the element's fallback text.
        const double p = std::clamp(*progress, 0.0, 1.0);
        unit += QStringLiteral(" <progress max=\"100\" value=\"%1\" aria-label=\"Progress of %2\">%1 %</progress>")
                    .arg(qRound(p * 100))
                    .arg(Escape(r.text(i, 5)));
      }
      item(QStringLiteral("In work"), unit);
    }
    if (!r.text(i, 4).isEmpty()) item(QStringLiteral("Detail"), Escape(r.text(i, 4)));
    if (!r.text(i, 8).isEmpty()) {
      const QString verdict = r.text(i, 9);
      // The serial is percent-encoded for the link and escaped for the text; a verdict other than
      // PASS or FAIL is shown escaped as it stands.
      item(QStringLiteral("Last unit"),
           QStringLiteral("<a href=\"/unit?sn=%1\">%2</a> %3")
               .arg(QueryValue(r.text(i, 8)), Escape(r.text(i, 8)),
                    verdict == QLatin1String("PASS")   ? Verdict(true)
                    : verdict == QLatin1String("FAIL") ? Verdict(false)
                                                       : Escape(verdict)));
    }
    const qint64 backlog = r.integer(i, 10), parked = r.integer(i, 11);
    // Counts above zero turn amber: backlog 3 and parked 0 give an amber "3 waiting", then a plain
    // "0 parked".
    auto count = [](qint64 n, const QString& what) {
      const QString text = QStringLiteral("%1 %2").arg(n).arg(what);
      return n > 0 ? QStringLiteral("<span class=\"amber\">%1</span>").arg(text) : text;
    };
    item(QStringLiteral("Outbox"), count(backlog, QStringLiteral("waiting")) + QStringLiteral(", ") +
                                       count(parked, QStringLiteral("parked")));
    // References: days to their due dates by the server's date; a due date that is no date
    // is shown red, never as in date.
    const QJsonArray refs = QJsonDocument::fromJson(r.text(i, 12).toUtf8()).array();
    QStringList lines;
    for (const QJsonValue& v : refs) {
      const QJsonObject ref = v.toObject();
      const QString what = QStringLiteral("%1 %2").arg(ref.value(QLatin1String("kind")).toString(),
                                                       ref.value(QLatin1String("id")).toString());
      const QString due_text = ref.value(QLatin1String("due")).toString();
      const QDate due = QDate::fromString(due_text, Qt::ISODate);
      // A due date or server date that does not parse shows the raw text in red, so it is never
      // taken for a date still in date.
      if (!due.isValid() || !server_today.isValid()) {
        lines << QStringLiteral("%1 <span class=\"red\">due date not readable (“%2”)</span>")
                     .arg(Escape(what), Escape(due_text));
        continue;
      }
      // Due 12 days ahead gives "due in 12 days" in amber, 31 days gives no colour, and 3 days
      // behind gives "3 days past due" in red.
      const qint64 days = server_today.daysTo(due);
      const QString when = days < 0    ? QStringLiteral("%1 days past due").arg(-days)
                           : days == 0 ? QStringLiteral("due today")
                                       : QStringLiteral("due in %1 days").arg(days);
      const QString cls = days < 0 ? QStringLiteral("red") : days <= 30 ? QStringLiteral("amber") : QString();
      const QString text = QStringLiteral("%1 (%2)").arg(due.toString(Qt::ISODate), when);
      lines << QStringLiteral("%1: %2").arg(Escape(what),
                                            cls.isEmpty() ? text : QStringLiteral("<span class=\"%1\">%2</span>").arg(cls, text));
    }
    if (!lines.isEmpty()) item(QStringLiteral("References"), lines.join(QStringLiteral("<br>")));
    if (!r.text(i, 13).isEmpty()) item(QStringLiteral("Records"), Escape(r.text(i, 13)));
    item(QStringLiteral("Host"), Escape(QStringLiteral("%1 · %2").arg(r.text(i, 1), r.text(i, 2))));
    const QString seen = QStringLiteral("%1 (%2)").arg(r.text(i, 14), Ago(r.integer(i, 16)));
    item(silent ? QStringLiteral("Not seen since") : QStringLiteral("Seen"), Escape(seen));
    // When silent, the card gets the silent class and its badge says "silent" instead of the
    // state.
    html += QStringLiteral("<section class=\"card%1\" aria-label=\"Station %2\" data-station=\"%2\"><h2><span>%2</span>"
                           "<span class=\"state\">%3</span></h2><dl>%4</dl></section>")
                .arg(silent ? QStringLiteral(" silent") : QString(), Escape(r.text(i, 0)),
                     Escape(silent ? QStringLiteral("silent") : StateText(state)), items);
  }
  return html + QStringLiteral("</div>");
}

// Serves only the cards, at the URL named in the Line now page's data-refresh.
Reply LinePages::LineNowCards(const RequestParams::Map&) {
  LineDb::Answer answer = db_.Query(kStatusSql);
  if (!answer.rows) return FailurePage(*answer.failure);
  return {200, "text/html; charset=utf-8", Cards(*answer.rows).toStdString(), {}, {}};
}

// The first cards are embedded so the page shows them at once. The div names the fragment's URL
// and 5 s for the script, and Page's 10 s refresh is the reload without script.
Reply LinePages::LineNow(const RequestParams::Map&) {
  LineDb::Answer answer = db_.Query(kStatusSql);
  if (!answer.rows) return FailurePage(*answer.failure);
  const QString content =
      QStringLiteral("<p class=\"muted\">Each station's last heartbeat; a station silent for more than 90 s is grey. "
                     "<span id=\"refresh-state\" role=\"status\"></span></p>"
                     "<div id=\"cards\" data-refresh=\"/line-now/cards\" data-seconds=\"5\" aria-live=\"polite\">%1</div>")
          .arg(Cards(*answer.rows));
  return {200, "text/html; charset=utf-8", Page(QStringLiteral("Line now"), QStringLiteral("Line now"), content, 10), {}, {}};
}

// ---- Yield ----

Reply LinePages::Csv(const QString& filename, const char* sql, DbParameters parameters, const QString& header,
                     std::function<QString(const DbRows&, int)> line) {
  // The reply carries no body; its stream function runs later with a writer. It captures `this`,
  // so LinePages must outlive the reply.
  Reply reply;
  reply.content_type = "text/csv; charset=utf-8";
  reply.filename = filename;
  const int batch = config_.csv_batch_rows;
  reply.stream = [this, sql, parameters = std::move(parameters), header, line = std::move(line), batch,
                  filename](const std::function<bool(std::string_view)>& write) {
    const std::string head = header.toStdString() + "\r\n";
    // A failed write means the client is gone, and the database is then not queried at all.
    if (!write(head)) return;
    bool client_gone = false;
    std::optional<DbFailure> failure = db_.Stream(sql, parameters, batch, [&](const DbRows& rows) {
      std::string chunk;
      // Each batch becomes one chunk of CRLF-ended lines.
      for (int i = 0; i < rows.rows(); ++i) chunk += line(rows, i).toStdString() + "\r\n";
      client_gone = !write(chunk);
      // Returning false ends Stream's fetch loop, which then commits and releases the connection.
      return !client_gone;
    });
    // The header has already been sent with a success status, so a marker line at the end is the
    // only way left to report the failure.
    if (failure) {
      // The header is gone already: the file itself says it is not whole.
      qCWarning(lcPages).noquote() << filename << "ended incomplete:" << failure->message;
      write(QStringLiteral("# INCOMPLETE: this file ends here because %1\r\n").arg(failure->message).toStdString());
    } else if (client_gone) {
      qCInfo(lcPages).noquote() << filename << "was left by the client before its end";
    }
  };
  return reply;
}

namespace {

// $1 and $2 are the period, $3 is "day" or "week", and a NULL $4 or $5 drops that filter. Rows are
// read by column position, in the order of the CSV header.
constexpr const char* kYieldSql =
    "SELECT period, station, supply_model, first_units, first_passed, final_units, final_passed "
    "FROM line_yield($1::date, $2::date, $3) "
    "WHERE ($4::text IS NULL OR station = $4) AND ($5::text IS NULL OR supply_model = $5)";

QString CsvText(const QString& text) { return CsvField(text, true); }

}  // namespace

// `csv` picks between the streamed file and the HTML page over the same query and values.
Reply LinePages::Yield(const RequestParams::Map& map, bool csv) {
  RequestParams params(map);
  const QDate today = today_();
  // Any other or missing value falls back to "day".
  const QString by = params.Choice("by", {QStringLiteral("day"), QStringLiteral("week")}, QStringLiteral("day"));
  // The default period is today minus 29 days through today; the third argument depends on `by`.
  const auto period = params.Dates(today.addDays(-29), today, by == QLatin1String("day") ? kYieldDays : kYieldWeeksDays);
  const QString station = params.Text("station");
  const QString model = params.Text("model");
  // All parameters are read first, and any problem becomes a 400 before the database is asked.
  if (!params.ok()) return BadRequest(params.error());
  // The order must match $1 to $5 in kYieldSql.
  DbParameters values = {Utf8(period.from.toString(Qt::ISODate)), Utf8(period.to.toString(Qt::ISODate)), Utf8(by),
                         Optional(station), Optional(model)};
  if (csv) {
    return Csv(QStringLiteral("yield-%1-%2.csv").arg(period.from.toString(Qt::ISODate), period.to.toString(Qt::ISODate)),
               kYieldSql, values,
               QStringLiteral("period,station,supply_model,first_units,first_passed,final_units,final_passed"),
               [](const DbRows& r, int i) {
                 QStringList f;
                 // The seven columns are written as text, in the header's order.
                 for (int c = 0; c < 7; ++c) f << CsvText(r.text(i, c));
                 return f.join(u',');
               });
  }
  LineDb::Answer answer = db_.Query(kYieldSql, values);
  if (!answer.rows) return FailurePage(*answer.failure);
  const DbRows& r = *answer.rows;
  // The line's yields a period (the chart), and each station's and model's totals.
  struct Sums {
    qint64 first = 0, first_passed = 0, final = 0, final_passed = 0;
    void Add(const DbRows& r, int i) {
      first += r.integer(i, 3);
      first_passed += r.integer(i, 4);
      final += r.integer(i, 5);
      final_passed += r.integer(i, 6);
    }
  };
  // Dates are ordered keys, so chart points come out in date order; groups sort by station, then
  // by model.
  std::map<QDate, Sums> by_period;
  std::map<std::pair<QString, QString>, Sums> by_group;
  Sums all;
  QString rows;
  for (int i = 0; i < r.rows(); ++i) {
    by_period[QDate::fromString(r.text(i, 0), Qt::ISODate)].Add(r, i);
    by_group[{r.text(i, 1), r.text(i, 2)}].Add(r, i);
    all.Add(r, i);
    rows += QStringLiteral("<tr><td class=\"text\">%1</td><td class=\"text\">%2</td><td class=\"text\">%3</td>"
                           "<td>%4</td><td>%5</td><td>%6</td><td>%7</td><td>%8</td><td>%9</td></tr>")
                .arg(Escape(r.text(i, 0)), Escape(r.text(i, 1)), Escape(r.text(i, 2)), r.text(i, 3), r.text(i, 4),
                     Percent(r.integer(i, 4), r.integer(i, 3)), r.text(i, 5), r.text(i, 6),
                     Percent(r.integer(i, 6), r.integer(i, 5)));
  }
  SvgChart chart;
  chart.title = QStringLiteral("Yield by %1, %2 to %3").arg(by, period.from.toString(Qt::ISODate), period.to.toString(Qt::ISODate));
  chart.x_label = by == QLatin1String("day") ? QStringLiteral("Test date") : QStringLiteral("Week (its Monday)");
  chart.y_label = QStringLiteral("Yield (%)");
  chart.x_dates = true;
  chart.y_high = 100;
  SvgChart::Series first{QStringLiteral("First pass"), {}}, final{QStringLiteral("Final"), {}};
  for (const auto& [date, s] : by_period) {
    // The x value is the Julian day number, so periods lie on a linear axis. A period with no
    // units gets no point rather than 0 %: 45 passed of 50 gives 90.
    const double x = static_cast<double>(date.toJulianDay());
    if (s.first > 0) first.points.push_back({x, 100.0 * s.first_passed / s.first});
    if (s.final > 0) final.points.push_back({x, 100.0 * s.final_passed / s.final});
  }
  chart.series = {first, final};
  std::optional<double> lowest;
  for (const auto* s : {&first, &final})
    for (const auto& p : s->points) lowest = std::min(lowest.value_or(p.y), p.y);
  // The lowest point is rounded down to a ten, minus 10, but not below 0: 87.5 gives 70, 4 gives
  // 0, and no points gives 0. The top is fixed at 100.
  chart.y_low = lowest ? std::max(0.0, std::floor(*lowest / 10.0) * 10.0 - 10.0) : 0.0;

  QString groups;
  for (const auto& [key, s] : by_group) {
    groups += QStringLiteral("<tr><td class=\"text\">%1</td><td class=\"text\">%2</td><td>%3</td><td>%4</td><td>%5</td>"
                             "<td>%6</td><td>%7</td><td>%8</td></tr>")
                  .arg(Escape(key.first), Escape(key.second), QString::number(s.first),
                       QString::number(s.first_passed), Percent(s.first_passed, s.first), QString::number(s.final),
                       QString::number(s.final_passed), Percent(s.final_passed, s.final));
  }
  // The CSV link repeats the page's filters so that the file matches the page. The values are
  // percent-encoded, then the whole query is HTML-escaped for the attribute.
  QString query = QStringLiteral("from=%1&to=%2&by=%3").arg(period.from.toString(Qt::ISODate), period.to.toString(Qt::ISODate), by);
  if (!station.isEmpty()) query += QStringLiteral("&station=") + QueryValue(station);
  if (!model.isEmpty()) query += QStringLiteral("&model=") + QueryValue(model);
  const QString head = QStringLiteral("<th>First pass units</th><th>Passed</th><th>First-pass yield</th>"
                                      "<th>Final units</th><th>Passed</th><th>Final yield</th>");
  // Each field keeps its current value, so sending the form again keeps the filters.
  QString content =
      Form(QStringLiteral("/yield"),
           Field("from", QStringLiteral("From"), period.from.toString(Qt::ISODate), QStringLiteral("date")) +
               Field("to", QStringLiteral("To"), period.to.toString(Qt::ISODate), QStringLiteral("date")) +
               Select("by", QStringLiteral("By"), {QStringLiteral("day"), QStringLiteral("week")},
                      {QStringLiteral("day"), QStringLiteral("week")}, by) +
               Field("station", QStringLiteral("Station"), station) + Field("model", QStringLiteral("Supply model"), model)) +
      QStringLiteral("<p id=\"yield-summary\" data-first=\"%1\" data-first-passed=\"%2\" data-final=\"%3\" "
                     "data-final-passed=\"%4\">First pass: <b>%5</b> of %1 units; final: <b>%6</b> of %3 units. "
                     "A unit's first calibration ever decides its first pass; its last in the period its final verdict. "
                     "<a href=\"/yield.csv?%7\" download>CSV</a></p>")
          .arg(all.first)
          .arg(all.first_passed)
          .arg(all.final)
          .arg(all.final_passed)
          .arg(Percent(all.first_passed, all.first), Percent(all.final_passed, all.final), Escape(query)) +
      chart.Render() + QStringLiteral("<h2>By station and supply model</h2><table class=\"sortable\" id=\"yield-groups\">"
                                      "<thead><tr><th class=\"text\">Station</th><th class=\"text\">Supply model</th>%1"
                                      "</tr></thead><tbody>%2</tbody></table>")
                           .arg(head, groups) +
      QStringLiteral("<h2>By %1</h2><table class=\"sortable\" id=\"yield-rows\"><thead><tr><th class=\"text\">%2</th>"
                     "<th class=\"text\">Station</th><th class=\"text\">Supply model</th>%3</tr></thead><tbody>%4</tbody></table>")
          .arg(by, by == QLatin1String("day") ? QStringLiteral("Day") : QStringLiteral("Week"), head, rows);
  // No refresh is set; the page changes only when the form is sent again.
  return {200, "text/html; charset=utf-8", Page(QStringLiteral("Yield"), QStringLiteral("Yield"), content), {}, {}};
}

}  // namespace cal::lineview
