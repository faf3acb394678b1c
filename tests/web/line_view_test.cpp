/*
 * Runs the view as its own process against a freshly made line on a throw-away PostgreSQL server
 * and checks it end to end. The checks cover pages in a headless browser against counts the test
 * takes by its own SQL, live refresh of the start page, markup shown as text, refused parameters
 * and bodies, TLS, recovery after the server stops, a read-only database session and the recall
 * CSV. SetUp builds the whole line for every test, so each test starts from the same records and
 * heartbeats. All tests skip when the server's binaries are missing, and the browser tests also
 * skip when no browser is installed.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <QDir>
#include <QProcess>
#include <QJsonValue>

#include "lineview/line_db.h"
#include "lineview/line_pages.h"
#include "lineview/line_view_config.h"
#include "web/headless_browser.h"
#include "web/line_fixture.h"

namespace cal {
namespace {

using test::HeadlessBrowser;
using test::LineViewProcess;
using test::MadeUpLine;

class LineViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<test::PostgresServer>();
    if (server->binaries_missing()) GTEST_SKIP() << server->unavailable().toStdString();
    ASSERT_TRUE(server->unavailable().isEmpty()) << server->unavailable().toStdString();
    QString error;
    // Make must come before AddReader because the reader's grants cover only tables that exist;
    // the view starts last, once its login exists.
    ASSERT_TRUE(MadeUpLine::Make(*server, error)) << error.toStdString();
    ASSERT_TRUE(MadeUpLine::AddReader(*server, error)) << error.toStdString();
    view = std::make_unique<LineViewProcess>(*server);
    ASSERT_TRUE(view->error().isEmpty()) << view->error().toStdString();
  }

  // One value the test computes itself, by SQL as the line's owner.
  QString Sql(const QString& sql) const {
    // Runs as the owner, not through the view's read-only login, so it can also write. Rows come
    // back one per line, and an UPDATE gives an empty string.
    const QStringList rows = server->Query(QLatin1String(MadeUpLine::kDatabase), sql);
    return rows.join(u'\n');
  }

  httplib::Result Get(const QString& path) {
    // Each request gets a new client with a 30 s read timeout, so a slow page fails the call
    // instead of hanging the test.
    httplib::Client client("127.0.0.1", view->port());
    client.set_read_timeout(30);
    return client.Get(path.toStdString().c_str());
  }

  std::unique_ptr<test::PostgresServer> server;
  std::unique_ptr<LineViewProcess> view;
};

// Each page in a real browser: it loads with no console error, shows what SQL of the test's
// own finds in the records, and its picture is kept beside the build.
TEST_F(LineViewTest, EveryPageLoadsInABrowserWithoutAnErrorAndShowsTheCountsOfTheRecords) {
  HeadlessBrowser browser;
  if (browser.program_missing()) GTEST_SKIP() << browser.unavailable().toStdString();
  ASSERT_TRUE(browser.unavailable().isEmpty()) << browser.unavailable().toStdString();
  // First-pass yield: DISTINCT ON with at ascending keeps each unit's first event, and the month
  // filter then applies to that event, so a reworked unit keeps its failure.
  const QString first = QStringLiteral(
      "SELECT count(*) || '|' || count(*) FILTER (WHERE passed) FROM (SELECT DISTINCT ON (sn_key) * FROM "
      "calibration_events ORDER BY sn_key, at, id) f WHERE test_date BETWEEN '2026-11-01' AND '2026-11-30'");
  // Final yield: the month filter comes first, then each unit's latest event, so unit 3 counts
  // here as a pass.
  const QString final = QStringLiteral(
      "SELECT count(*) || '|' || count(*) FILTER (WHERE passed) FROM (SELECT DISTINCT ON (sn_key) * FROM "
      "calibration_events WHERE test_date BETWEEN '2026-11-01' AND '2026-11-30' ORDER BY sn_key, at DESC, id DESC) l");
  // Four numbers, total and passed for first-pass and then for final, in the same order as the
  // summary's data attributes.
  const QString yield = Sql(first) + u'|' + Sql(final);
  // Each entry holds the screenshot's name, the page, a script whose value the page must show, and
  // the value expected. The start page, for example, must show 4|1: four heartbeat rows, Line-C's
  // older than 90 s.
  const struct {
    const char* shot;
    const char* path;
    const char* shown;  // a script's value
    QString expected;
  } pages[] = {
      {"line-now", "/",
       "document.querySelectorAll('.card').length + '|' + document.querySelectorAll('.card.silent').length",
       Sql("SELECT count(*) || '|' || count(*) FILTER (WHERE now() - updated_at > interval '90 seconds') "
           "FROM station_status")},
      {"yield", "/yield?from=2026-11-01&to=2026-11-30&by=day",
       "(d => [d.first, d.firstPassed, d.final, d.finalPassed].join('|'))(document.getElementById('yield-summary').dataset)"
       " + '|' + document.querySelectorAll('svg.chart polyline').length",
       yield + QStringLiteral("|2")},  // the first-pass and the final yield
      {"yield-by-week", "/yield?from=2026-11-01&to=2026-11-30&by=week",
       "(d => [d.first, d.firstPassed, d.final, d.finalPassed].join('|'))(document.getElementById('yield-summary').dataset)",
       yield},
      {"test-points", "/points?model=KVR-1010&from=2026-11-01&to=2026-11-30&kind=V&point=3",
       "document.getElementById('points-summary').dataset.points + '|' + "
       "document.querySelectorAll('#trend-rows tbody tr').length",
       Sql("SELECT count(p.output_v - p.display_v) + count(p.output_c - p.display_c) FROM calibration_events e "
           "JOIN event_points p ON p.event_id = e.id WHERE NOT p.as_found AND e.supply_model = 'KVR-1010'") +
           u'|' +
           Sql("SELECT count(DISTINCT date_trunc('week', test_date)) FROM calibration_events "
               "WHERE supply_model = 'KVR-1010'")},
      {"recall", "/recall?meter=MTR-2&from=2026-11-01&to=2026-11-30",
       "document.getElementById('recall-summary').dataset.count + '|' + "
       "document.querySelectorAll('#recall-rows tbody tr').length",
       Sql("SELECT count(*) || '|' || least(count(*), 100) FROM calibration_events WHERE meter_serial = 'MTR-2'")},
      {"unit", "/unit?sn=kv00003",
       "document.getElementById('unit-summary').dataset.events + '|' + "
       "(document.querySelectorAll('#report svg').length > 0)",
       Sql("SELECT count(*) FROM calibration_events WHERE sn_key = 'KV00003'") + QStringLiteral("|true")},
  };
  // Screenshots go to a folder the build names, made if missing; the pictures stay after the run.
  const QString shots = QStringLiteral(LINE_VIEW_SHOTS_DIR);
  QDir().mkpath(shots);
  // The points page counts every as-left voltage and current reading of its model where both
  // Output and Display are set, with one trend row per week. The recall page lists at most 100
  // rows, hence least(count, 100).
  for (const auto& page : pages) {
    SCOPED_TRACE(page.path);
    // The unit page is asked for kv00003 in lower case and must still find the events stored under
    // the key KV00003.
    const HeadlessBrowser::Page loaded = browser.Load(view->Url(QLatin1String(page.path)));
    ASSERT_TRUE(loaded.loaded) << loaded.error.toStdString();
    EXPECT_EQ(loaded.status, 200);
    EXPECT_TRUE(loaded.console_errors.isEmpty()) << loaded.console_errors.join(u'\n').toStdString();
    // Every script joins its parts with '|', a boolean included, so the value is a string and
    // "true" compares as text.
    const std::optional<QJsonValue> shown = browser.Evaluate(QLatin1String(page.shown));
    ASSERT_TRUE(shown) << browser.last_error().toStdString();
    EXPECT_EQ(shown->toString(), page.expected);
    EXPECT_TRUE(browser.Screenshot(QDir(shots).filePath(QLatin1String(page.shot) + QStringLiteral(".png"))));
  }
  // A list of two pages links its next page with its filters kept, the meter's serial encoded.
  ASSERT_TRUE(browser.Load(view->Url(QStringLiteral("/recall?meter=MTR%2F1%252&from=2026-11-01&to=2026-11-30"))).loaded);
  // MTR/1%2 travels as MTR%2F1%252, with '/' as %2F and '%' as %25. The pager's link puts from and
  // to first, then the meter still encoded, then page=2.
  EXPECT_EQ(browser.Evaluate(QStringLiteral("document.querySelector('.pager a').getAttribute('href')"))->toString(),
            QStringLiteral("/recall?from=2026-11-01&to=2026-11-30&meter=MTR%2F1%252&page=2"));
  ASSERT_TRUE(browser.Load(view->Url(QStringLiteral("/recall?from=2026-11-01&to=2026-11-30&meter=MTR%2F1%252&page=2"))).loaded);
  // The second page holds the rows beyond the first 100.
  EXPECT_EQ(browser.Evaluate(QStringLiteral("document.querySelectorAll('#recall-rows tbody tr').length"))->toInt(),
            Sql("SELECT count(*) - 100 FROM calibration_events WHERE meter_serial = 'MTR/1%2'").toInt());
  // The unit reworked: first a failure, then a pass, as found measured; the report as stored.
  ASSERT_TRUE(browser.Load(view->Url(QStringLiteral("/unit?sn=KV00003"))).loaded);
  // The history's fifth column must read FAIL then PASS: the failure saved first and its rework a
  // day later. The SQL after << shows the stored order when it differs.
  EXPECT_EQ(browser.Evaluate(QStringLiteral("[...document.querySelectorAll('#unit-history tbody tr td:nth-child(5)')]"
                                            ".map(c => c.textContent).join(',')"))
                ->toString(),
            QStringLiteral("FAIL,PASS"))
      << Sql("SELECT at, passed FROM calibration_events WHERE sn_key = 'KV00003'").toStdString();
  EXPECT_TRUE(browser.Evaluate(QStringLiteral("document.getElementById('report').textContent.includes('KV00003')"))->toBool());
}

// The start page refreshes its cards by itself; a station silent for 90 s is grey, an
// outbox with entries waiting amber, a reference past due red.
TEST_F(LineViewTest, LineNowFollowsTheHeartbeatsWithoutAReload) {
  HeadlessBrowser browser;
  if (browser.program_missing()) GTEST_SKIP() << browser.unavailable().toStdString();
  ASSERT_TRUE(browser.Load(view->Url(QStringLiteral("/"))).loaded);
  // Wraps expression in an arrow function whose c is the card with that data-station, so each
  // check reads one station's card.
  auto card = [&](const char* station, const char* expression) {
    return browser.Evaluate(QStringLiteral("(c => %1)(document.querySelector('[data-station=\"%2\"]'))")
                                .arg(QLatin1String(expression), QLatin1String(station)));
  };
  // Line-C's heartbeat is two minutes old, past the 90 s silence limit.
  EXPECT_TRUE(card("Line-C", "c.classList.contains('silent') && c.textContent.includes('Not seen since')")->toBool());
  EXPECT_FALSE(card("Line-A", "c.classList.contains('silent')")->toBool());
  // These come from Line-B's backlog of 3 and its 1 parked entry.
  EXPECT_EQ(card("Line-B", "[...c.querySelectorAll('.amber')].map(e => e.textContent).join(',')")->toString(),
            QStringLiteral("3 waiting,1 parked"));
  EXPECT_TRUE(card("Line-C", "c.querySelector('.red').textContent.includes('past due')")->toBool());
  // Line-A's shunt is due current_date + 10 on the server, hence "due in 10 days"; its progress of
  // 0.4 shows as 40.
  EXPECT_TRUE(card("Line-A", "c.querySelector('.amber').textContent.includes('due in 10 days')")->toBool());
  EXPECT_EQ(card("Line-A", "c.querySelector('progress').value")->toInt(), 40);

  // An UPDATE returns no rows, so an empty string means it ran; the fresh updated_at ends Line-C's
  // silence.
  ASSERT_EQ(Sql("UPDATE station_status SET state = 'eeprom', updated_at = now() WHERE station = 'Line-C'"), QString());
  // Waits for the page's own refresh (every 5 s), bounded.
  const std::optional<QJsonValue> refreshed = browser.Evaluate(
      QStringLiteral("new Promise(r => { const t = () => { const c = document.querySelector('[data-station=\"Line-C\"]');"
                     " if (c && !c.classList.contains('silent') && c.querySelector('.state').textContent === "
                     "'EEPROM editor') r(true); else setTimeout(t, 100); }; t(); })"),
      20000);
  // The script polls the card every 100 ms inside the page until a refresh has redrawn it;
  // Evaluate's 20 s bound covers several 5 s refreshes.
  ASSERT_TRUE(refreshed) << browser.last_error().toStdString();
  // Refreshes must log no errors either.
  EXPECT_TRUE(browser.ConsoleErrors().isEmpty()) << browser.ConsoleErrors().join(u'\n').toStdString();
}

// A tester named as markup shows as text wherever testers are shown, and runs nothing.
TEST_F(LineViewTest, AStoredTextIsShownAsTextOnEveryPageThatShowsIt) {
  HeadlessBrowser browser;
  if (browser.program_missing()) GTEST_SKIP() << browser.unavailable().toStdString();
  // Unit 10 is the first with the markup tester, since 10 % 50 == 10. The recall day below is its
  // day, ten days after the first, on Line-B, whose meter is MTR/1%2.
  ASSERT_EQ(Sql("SELECT DISTINCT sn FROM calibration_events WHERE test_by_p31 LIKE '<svg%' OR test_by_qa LIKE "
                "'<svg%' ORDER BY 1 LIMIT 1"),
            QStringLiteral("KV00010"));
  const struct {
    const char* path;
    const char* text;
  } pages[] = {{"/", MadeUpLine::kMarkupStation},
               {"/", "<i>detail</i>"},
               {"/", "<u>meter</u> <em>M</em>"},
               {"/recall?meter=MTR%2F1%252&from=2026-11-11&to=2026-11-11", MadeUpLine::kMarkupTester},
               {"/unit?sn=KV00010", MadeUpLine::kMarkupTester}};
  // Each text goes into a single-quoted script literal, and none holds a quote. innerText holding
  // the text shows it is displayed as text. A single script and no elements from the markup inside
  // main show that none of it was parsed.
  for (const auto& page : pages) {
    SCOPED_TRACE(page.path);
    const HeadlessBrowser::Page loaded = browser.Load(view->Url(QLatin1String(page.path)));
    ASSERT_TRUE(loaded.loaded);
    EXPECT_TRUE(loaded.console_errors.isEmpty()) << loaded.console_errors.join(u'\n').toStdString();
    EXPECT_TRUE(browser.Evaluate(QStringLiteral("document.body.innerText.includes('%1')").arg(QLatin1String(page.text)))
                    ->toBool());
    EXPECT_EQ(browser.Evaluate(QStringLiteral("document.scripts.length"))->toInt(), 1);  // the page's own
    EXPECT_EQ(browser.Evaluate(QStringLiteral("document.querySelectorAll('main [onload], main i, main u, main em, main s')"
                                              ".length"))
                  ->toInt(),
              0);
  }
  // The browser is still on KV00010's unit page, and the report's SVG text must hold the tester's
  // name as text.
  EXPECT_TRUE(browser.Evaluate(QStringLiteral("[...document.querySelectorAll('#report text')].some(t => "
                                              "t.textContent.includes('%1'))")
                                   .arg(QLatin1String(MadeUpLine::kMarkupTester)))
                  ->toBool());
}

// A parameter the page cannot use is named in a 400 page; nothing else is answered.
TEST_F(LineViewTest, ABadParameterIsRefusedByNameAndABodyIsNeverTaken) {
  // Each path must give 400 with the parameter named in curly quotes, inside a whole HTML page.
  const struct {
    const char* path;
    const char* named;
  } cases[] = {
      {"/yield?from=2026-13-01", "“from”"},
      {"/yield?from=2026-11-30&to=2026-11-01", "“from” is after"},
      {"/yield?from=2020-01-01&to=2026-01-01&by=day", "limit of 366 days"},
      {"/yield?by=month", "“by”"},
      {"/yield?station=a%01b", "“station” holds a control character"},
      {"/points?model=KVR-9999", "“model”"},
      {"/points?model=KVR-1010&weeks=0", "“weeks”"},
      {"/recall?meter=MTR-1&page=abc", "“page”"},
      {"/recall?meter=MTR-1&meter=MTR-2", "“meter” is given more than once"},
      {"/recall.csv", "“meter”"},
      {"/unit?sn=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "“sn” is longer than 32"},
      {"/unit?sn=%FF%FE", "“sn” is not UTF-8"},
  };
  // Six years with by=day exceed the 366-day limit. %01 is a control character and %FF%FE is not
  // UTF-8, and a repeated or missing meter is refused too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const httplib::Result result = Get(QLatin1String(c.path));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400);
    EXPECT_NE(result->body.find(c.named), std::string::npos) << result->body;
    EXPECT_NE(result->body.find("</html>"), std::string::npos);
  }
  httplib::Client client("127.0.0.1", view->port());
  // A POST with a body may be refused for its method (405) or for its body (413); either way it is
  // not answered.
  const httplib::Result posted = client.Post("/yield", "a=1", "application/x-www-form-urlencoded");
  ASSERT_TRUE(posted);
  EXPECT_TRUE(posted->status == 405 || posted->status == 413) << posted->status;
  httplib::Request get;
  get.method = "GET";
  get.path = "/yield";
  get.body = "hello";
  // Even a GET is refused with 413 when it carries a body; it is built by hand here because
  // Client::Get sends none.
  const httplib::Result with_body = client.send(get);
  ASSERT_TRUE(with_body);
  EXPECT_EQ(with_body->status, 413);
  EXPECT_EQ(Get(QStringLiteral("/no-such-page"))->status, 404);
}

// With a certificate and key it serves HTTPS only.
TEST_F(LineViewTest, WithACertificateItServesTls) {
  QProcess openssl;
  // Makes a self-signed certificate and key, valid for one day, beside the running view's files;
  // the test fails if openssl does not finish within 60 s.
  openssl.start(QStringLiteral("openssl"),
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost", "-keyout",
                 QDir(view->folder()).filePath("view.key"), "-out", QDir(view->folder()).filePath("view.crt")});
  ASSERT_TRUE(openssl.waitForFinished(60000) && openssl.exitCode() == 0) << openssl.readAllStandardError().toStdString();
  // Starts a second view with Certificate and Key appended to its [http] section; the fixture's
  // plain view keeps running beside it.
  LineViewProcess tls(*server, QStringLiteral("Certificate = %1\nKey = %2\n")
                                   .arg(QDir(view->folder()).filePath("view.crt"), QDir(view->folder()).filePath("view.key")));
  ASSERT_TRUE(tls.error().isEmpty()) << tls.error().toStdString();
  httplib::SSLClient secure("127.0.0.1", tls.port());
  // The certificate is self-signed, so the client does not verify it.
  secure.enable_server_certificate_verification(false);
  const httplib::Result page = secure.Get("/");
  ASSERT_TRUE(page) << httplib::to_string(page.error());
  EXPECT_EQ(page->status, 200);
  httplib::Client plain("127.0.0.1", tls.port());
  // Plain HTTP to the TLS port must get no 200, and the 5 s read timeout bounds the wait if the
  // server holds out for a handshake.
  plain.set_read_timeout(5);
  const httplib::Result refused = plain.Get("/");
  EXPECT_TRUE(!refused || refused->status != 200);
}

// The server down is a 503 page that says so, and the view serves again once it is back,
// by itself.
TEST_F(LineViewTest, TheServerDownIsA503PageAndTheViewRecoversByItself) {
  ASSERT_EQ(Get(QStringLiteral("/"))->status, 200);
  // Stops the server while the view keeps running. Each page must then answer 503 with its message
  // rather than drop the connection.
  ASSERT_TRUE(server->Stop(true));
  for (const char* path : {"/", "/yield", "/unit?sn=KV00003"}) {
    const httplib::Result down = Get(QLatin1String(path));
    ASSERT_TRUE(down);
    EXPECT_EQ(down->status, 503) << path;
    EXPECT_NE(down->body.find("server is not available"), std::string::npos) << down->body;
  }
  // The view is not restarted; its next requests reach the restarted server by themselves.
  ASSERT_TRUE(server->Start());
  EXPECT_EQ(Get(QStringLiteral("/"))->status, 200);
  EXPECT_EQ(Get(QStringLiteral("/unit?sn=KV00003"))->status, 200);
}

// What the view reads through cannot write: its sessions are read-only with a time limit.
TEST_F(LineViewTest, TheViewsSessionRefusesAWrite) {
  const QString passfile = QDir(view->folder()).filePath(QStringLiteral("pgpass"));
  // This is the view's own LineDb, with its login and password file; the 10000 given here reads
  // back below as a statement_timeout of 10s.
  lineview::LineDb db(server->ConnectionString(QLatin1String(MadeUpLine::kDatabase), QStringLiteral("line_view")),
                      passfile, 10000, 1);
  const lineview::LineDb::Answer settings =
      db.Query("SELECT current_setting('default_transaction_read_only'), current_setting('statement_timeout')");
  ASSERT_TRUE(settings.rows) << settings.failure->message.toStdString();
  // With default_transaction_read_only on, every transaction of the session starts read-only.
  EXPECT_EQ(settings.rows->text(0, 0), QStringLiteral("on"));
  EXPECT_EQ(settings.rows->text(0, 1), QStringLiteral("10s"));
  // An insert, an update and a table creation must each be refused, classed kRefused and carrying
  // the code in the message.
  for (const char* write : {"INSERT INTO station_status (station, state) VALUES ('Line-X', 'idle')",
                            "UPDATE station_status SET state = 'closed'", "CREATE TABLE taken (i integer)"}) {
    const lineview::LineDb::Answer refused = db.Query(write);
    ASSERT_FALSE(refused.rows) << write;
    EXPECT_EQ(refused.failure->kind, lineview::DbFailure::Kind::kRefused);
    EXPECT_TRUE(refused.failure->message.contains(QLatin1String("25006"))) << refused.failure->message.toStdString();
  }
  // The owner must see neither the new station nor any closed state.
  EXPECT_EQ(Sql("SELECT count(*) FROM station_status WHERE state = 'closed' OR station = 'Line-X'"), QStringLiteral("0"));
}

// A CSV is streamed whole; one whose server fails after its first bytes ends with a line
// saying it is incomplete.
TEST_F(LineViewTest, ARecallCsvIsWholeOrSaysWhereItEnds) {
  // Counted as the owner, to compare with the CSV's data lines.
  const QString count = Sql("SELECT count(*) FROM calibration_events WHERE meter_serial = 'MTR/1%2'");
  const httplib::Result whole = Get(QStringLiteral("/recall.csv?meter=MTR%2F1%252&from=2026-11-01&to=2026-11-30"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  // Lines end in CRLF: the header plus one line per event of the meter, and no INCOMPLETE marker.
  const QStringList lines = QString::fromStdString(whole->body).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.first().startsWith(QLatin1String("station,serial,")));
  EXPECT_EQ(lines.size() - 1, count.toInt());
  EXPECT_FALSE(whole->body.find("INCOMPLETE") != std::string::npos);

  const QString passfile = QDir(view->folder()).filePath(QStringLiteral("pgpass"));
  lineview::LineDb db(server->ConnectionString(QLatin1String(MadeUpLine::kDatabase), QStringLiteral("line_view")),
                      passfile, 10000, 2);
  lineview::LineViewConfig config;
  config.csv_batch_rows = 5;
  // The pages run in this process on their own LineDb, with batches of 5 rows and a fixed today,
  // so the stream can be watched chunk by chunk.
  lineview::LinePages pages(db, config, [] { return QDate(2026, 11, 30); });
  // A connection made before, so the stream's query starts on it and the server goes mid-way.
  ASSERT_TRUE(db.Query("SELECT 1").rows);
  // The reply's stream calls the writer once per chunk, and the writer returning true lets it go
  // on.
  lineview::Reply reply = pages.Recall({{"meter", "MTR/1%2"}, {"from", "2026-11-01"}, {"to", "2026-11-30"}}, true);
  ASSERT_TRUE(reply.stream);
  std::string body;
  int writes = 0;
  reply.stream([&](std::string_view chunk) {
    body += chunk;
    if (++writes == 2) server->Stop(true);  // after the header and the first batch
    return true;
  });
  const QStringList cut = QString::fromStdString(body).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  ASSERT_GE(cut.size(), 3);
  // Seven lines in all: the header, the five rows of the one batch, and the marker line the stream
  // writes once the query fails.
  EXPECT_EQ(cut.size() - 2, 5);  // the header, one batch, the last line
  EXPECT_TRUE(cut.last().startsWith(QLatin1String("# INCOMPLETE: this file ends here because the line's server")))
      << cut.last().toStdString();
}

}  // namespace
}  // namespace cal
