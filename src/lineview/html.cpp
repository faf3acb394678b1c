/*
 * Builds the line view's HTML as strings: escaping, number and percent formatting, form fields and
 * a full page shell with its navigation, plus the stylesheet and script the shell links to. Text
 * from records passes through Escape before it goes into markup. Page alone assembles the head,
 * navigation and footer, and ErrorPage reuses it. The script refreshes fragments of elements
 * marked data-refresh and sorts tables marked sortable.
 */
#include "lineview/html.h"

#include <QUrl>
#include <cmath>

namespace cal::lineview {

// All five characters that matter in element text and in single- or double-quoted attributes
// become entities, so one result serves both places.
QString Escape(const QString& text) {
  QString out;
  out.reserve(text.size() + 8);
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '&': out += QLatin1String("&amp;"); break;
      case '<': out += QLatin1String("&lt;"); break;
      case '>': out += QLatin1String("&gt;"); break;
      case '"': out += QLatin1String("&quot;"); break;
      case '\'': out += QLatin1String("&#39;"); break;
      default:
        // Control characters other than white space cannot be shown; they become U+FFFD.
        out += (c.unicode() < 0x20 && c != u'\n' && c != u'\t') ? QChar(0xFFFD) : c;
    }
  }
  return out;
}

// Percent-encodes everything except letters, digits and "-._~", so "a b&c" gives "a%20b%26c"; the
// result is ASCII, so fromLatin1 loses nothing.
QString QueryValue(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

// The class names match the .pass and .fail rules of StyleSheet.
QString Verdict(bool pass) {
  return pass ? QStringLiteral("<span class=\"pass\">PASS</span>") : QStringLiteral("<span class=\"fail\">FAIL</span>");
}

// ("A", "A") and ("", "A") give "A", ("A", "") gives "A", and ("A", "B") gives "A / B".
QString Testers(const QString& stages, const QString& report) {
  if (stages.isEmpty() || stages == report) return report;
  if (report.isEmpty()) return stages;
  return stages + QStringLiteral(" / ") + report;
}

// An absent, NaN or infinite value shows as a dash; 3.14159 with 2 decimals gives "3.14".
QString Number(std::optional<double> value, int decimals) {
  if (!value || !std::isfinite(*value)) return QStringLiteral("–");
  return QString::number(*value, 'f', decimals);
}

// A zero or negative whole shows a dash instead of dividing; part is not clamped, so 1 of 3 gives
// "33.3 %" and 5 of 4 gives "125.0 %".
QString Percent(qint64 part, qint64 whole) {
  if (whole <= 0) return QStringLiteral("–");
  return QStringLiteral("%1 %").arg(100.0 * static_cast<double>(part) / static_cast<double>(whole), 0, 'f', 1);
}

// A form's field, its value kept.
QString Field(const char* name, const QString& label, const QString& value, const QString& type,
              const QString& extra) {
  // Label and value are escaped; name, type and extra go in as given, extra as raw attribute text
  // after value.
  return QStringLiteral("<label>%1<input name=\"%2\" type=\"%3\" value=\"%4\" %5></label>")
      .arg(Escape(label), QLatin1String(name), type, Escape(value), extra);
}

// texts is read at the indexes of values, so it must be at least as long as values; every option
// whose value equals chosen exactly is marked selected.
QString Select(const char* name, const QString& label, const QStringList& values, const QStringList& texts,
               const QString& chosen) {
  QString options;
  for (qsizetype i = 0; i < values.size(); ++i) {
    options += QStringLiteral("<option value=\"%1\"%2>%3</option>")
                   .arg(Escape(values[i]), values[i] == chosen ? QStringLiteral(" selected") : QString(), Escape(texts[i]));
  }
  return QStringLiteral("<label>%1<select name=\"%2\">%3</select></label>").arg(Escape(label), QLatin1String(name), options);
}

// The method is GET, so the chosen filters end up in the address's query; action and fields are
// inserted as they are.
QString Form(const QString& action, const QString& fields) {
  return QStringLiteral("<form class=\"filters\" method=\"get\" action=\"%1\">%2<button type=\"submit\">Show</button></form>")
      .arg(action, fields);
}

namespace {

// The order of this table is the order of the navigation links, and a link is marked current by
// its title.
constexpr struct {
  const char* path;
  const char* title;
} kPages[] = {{"/", "Line now"},
              {"/yield", "Yield"},
              {"/points", "Test points"},
              {"/recall", "Recall"},
              {"/unit", "Unit"}};

}  // namespace

// The link whose title equals current gets aria-current, which the nav rule in StyleSheet
// underlines; ErrorPage passes an empty current, so no link is marked. A positive refresh_seconds
// adds a meta refresh inside noscript, so only pages shown without script reload whole.
std::string Page(const QString& title, const QString& current, const QString& content, int refresh_seconds) {
  QString nav;
  for (const auto& page : kPages) {
    const QString name = QLatin1String(page.title);
    nav += QStringLiteral("<a href=\"%1\"%2>%3</a>")
               .arg(QLatin1String(page.path),
                    name == current ? QStringLiteral(" aria-current=\"page\"") : QString(), Escape(name));
  }
  const QString refresh =
      refresh_seconds > 0
          ? QStringLiteral("<noscript><meta http-equiv=\"refresh\" content=\"%1\"></noscript>").arg(refresh_seconds)
          : QString();
  // One arg call with several arguments substitutes in a single pass, so a "%1" inside content is
  // not replaced again; %1 appears twice and fills both the title and the heading. CAL_VERSION is
  // joined to the literal at compile time, so it must expand to a string literal.
  const QString html = QStringLiteral(
                           "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                           "<title>%1 – KVR line</title><link rel=\"icon\" href=\"data:,\">"
                           "<link rel=\"stylesheet\" href=\"/static/line-view.css\">%2"
                           "<script src=\"/static/line-view.js\" defer></script></head>"
                           "<body><header><span class=\"brand\">KVR line</span><nav aria-label=\"Pages\">%3</nav>"
                           "</header><main><h1>%1</h1>%4</main>"
                           "<footer>kvr-line-view " CAL_VERSION " · read-only view of the line's central records</footer>"
                           "</body></html>\n")
                           .arg(Escape(title), refresh, nav, content);
  return html.toStdString();
}

// The status is only printed in the text, and the message is escaped before it is placed.
std::string ErrorPage(int status, const QString& title, const QString& message) {
  return Page(title, QString(),
              QStringLiteral("<p class=\"error\" role=\"alert\">%1</p><p class=\"muted\">HTTP status %2.</p>")
                  .arg(Escape(message), QString::number(status)));
}

// Carries the rules for the classes this code and the pages emit, such as pass, fail, filters and
// the current nav link; the print rules hide the header, footer and filter forms.
const char* StyleSheet() {
  return R"css(:root{--fg:#1d2330;--muted:#667085;--line:#d0d5dd;--bg:#f6f7f9;--card:#fff;--accent:#1f5fbf;
--pass:#157f3b;--fail:#b42318;--amber:#b54708;--amber-bg:#fef0c7;--red-bg:#fee4e2;--grey-bg:#eaecf0}
*{box-sizing:border-box}
body{margin:0;font:14px/1.45 "DejaVu Sans",system-ui,sans-serif;color:var(--fg);background:var(--bg)}
header{display:flex;gap:24px;align-items:center;padding:10px 24px;background:#1d2330;color:#fff}
header .brand{font-weight:bold;letter-spacing:.04em}
nav a{color:#c8d1e0;text-decoration:none;margin-right:18px;padding:4px 0}
nav a[aria-current=page]{color:#fff;border-bottom:2px solid #7aa7ff}
nav a:focus,nav a:hover{color:#fff}
main{padding:16px 24px;max-width:1400px}
h1{font-size:22px;margin:4px 0 14px}
h2{font-size:17px;margin:22px 0 8px}
footer{padding:12px 24px;color:var(--muted);font-size:12px}
form.filters{display:flex;flex-wrap:wrap;gap:12px;align-items:flex-end;background:var(--card);padding:12px;
border:1px solid var(--line);border-radius:8px;margin-bottom:14px}
form.filters label{display:flex;flex-direction:column;font-size:12px;color:var(--muted);gap:2px}
input,select,button{font:inherit;padding:5px 8px;border:1px solid var(--line);border-radius:6px;background:#fff}
button{background:var(--accent);color:#fff;border-color:var(--accent);cursor:pointer}
table{border-collapse:collapse;background:var(--card);border:1px solid var(--line);font-size:13px}
th,td{padding:4px 10px;border-bottom:1px solid var(--line);text-align:right;white-space:nowrap}
th{background:#f0f2f5;position:sticky;top:0}
th.sortable{cursor:pointer}
td.text,th.text{text-align:left}
.pass{color:var(--pass);font-weight:bold}.fail{color:var(--fail);font-weight:bold}
.amber{color:var(--amber);background:var(--amber-bg);border-radius:4px;padding:0 4px}
.red{color:var(--fail);background:var(--red-bg);border-radius:4px;padding:0 4px}
.muted{color:var(--muted)}
.error{color:var(--fail);background:var(--red-bg);padding:10px 12px;border-radius:6px}
.notice{background:var(--amber-bg);padding:8px 12px;border-radius:6px}
.cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(300px,1fr));gap:14px}
.card{background:var(--card);border:1px solid var(--line);border-radius:10px;padding:12px 14px}
.card.silent{background:var(--grey-bg);color:var(--muted)}
.card h2{margin:0 0 6px;font-size:16px;display:flex;justify-content:space-between}
.card dl{display:grid;grid-template-columns:auto 1fr;gap:2px 10px;margin:0}
.card dt{color:var(--muted)}.card dd{margin:0}
.state{font-size:12px;padding:1px 8px;border-radius:10px;background:#e0eaff;color:#1f3f8f}
progress{width:100%;height:10px}
.chart{background:var(--card);border:1px solid var(--line);border-radius:8px;margin:6px 0 12px;max-width:100%;height:auto}
.chart text{font-family:"DejaVu Sans",sans-serif;font-size:11px;fill:#344054}
.chart .title{font-size:13px;font-weight:bold}
.chart .axis{stroke:#667085;stroke-width:1}.chart .grid{stroke:#eaecf0;stroke-width:1}
.chart .band{fill:#d1fadf;stroke:none}.chart .zone{fill:#a6f4c5;stroke:none}
.chart .s0{stroke:#1f5fbf;fill:#1f5fbf}.chart .s1{stroke:#b54708;fill:#b54708}.chart .s2{stroke:#157f3b;fill:#157f3b}
.chart .s3{stroke:#7a2e9e;fill:#7a2e9e}.chart .line{fill:none;stroke-width:2}.chart .whisker{stroke-width:1.5}
.chart .limit{stroke:#b42318;stroke-width:1;stroke-dasharray:4 3;fill:none}
.report svg{background:#fff;border:1px solid var(--line);margin:8px 0;width:100%;max-width:820px;height:auto}
.pager{margin:10px 0;display:flex;gap:14px;align-items:center}
@media print{header,footer,form.filters,.noprint{display:none}body{background:#fff}main{padding:0}
.report svg{border:none;page-break-after:always;max-width:none}}
)css";
}

// A refreshed part waits data-seconds between fetches, five when that is missing, zero or not a
// number, and the refresh-state element reports each success or failure. A header sorts ascending
// first and flips on each later click or Enter or space; a cell's data-sort is preferred to its
// text, and two keys compare as numbers when both parse, so "12.5 %" sorts as 12.5, otherwise by
// localeCompare. Re-appending the sorted rows moves them into the new order.
const char* Script() {
  return R"js(// Refreshes the parts of a page marked data-refresh, and sorts tables by a header's click.
(function () {
  document.querySelectorAll('[data-refresh]').forEach(function (part) {
    var seconds = Number(part.getAttribute('data-seconds')) || 5;
    var state = document.getElementById('refresh-state');
    function refresh() {
      fetch(part.getAttribute('data-refresh'), {cache: 'no-store'}).then(function (r) {
        if (!r.ok) throw new Error('HTTP ' + r.status);
        return r.text();
      }).then(function (html) {
        part.innerHTML = html;
        if (state) { state.textContent = 'Updated ' + new Date().toLocaleTimeString(); state.className = 'muted'; }
      }).catch(function (e) {
        if (state) { state.textContent = 'Not updated: ' + e.message; state.className = 'amber'; }
      });
    }
    setInterval(refresh, seconds * 1000);
  });
  document.querySelectorAll('table.sortable').forEach(function (table) {
    table.querySelectorAll('th').forEach(function (th, column) {
      th.classList.add('sortable');
      th.tabIndex = 0;
      function sort() {
        var body = table.tBodies[0];
        var rows = Array.prototype.slice.call(body.rows);
        var up = th.getAttribute('aria-sort') !== 'ascending';
        table.querySelectorAll('th').forEach(function (h) { h.removeAttribute('aria-sort'); });
        th.setAttribute('aria-sort', up ? 'ascending' : 'descending');
        function key(row) {
          var cell = row.cells[column];
          var v = cell ? (cell.getAttribute('data-sort') || cell.textContent) : '';
          var n = parseFloat(v);
          return isNaN(n) ? v : n;
        }
        rows.sort(function (a, b) {
          var x = key(a), y = key(b);
          var c = (typeof x === 'number' && typeof y === 'number') ? x - y : String(x).localeCompare(String(y));
          return up ? c : -c;
        });
        rows.forEach(function (r) { body.appendChild(r); });
      }
      th.addEventListener('click', sort);
      th.addEventListener('keydown', function (e) { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); sort(); } });
    });
  });
})();
)js";
}

}  // namespace cal::lineview
