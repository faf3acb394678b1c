/*
 * Builds the made-up line that the view's tests read. Make creates the database and then works
 * station by station: it saves calibrations into a local records file whose CentralRecords link
 * pushes them to the server, and afterwards writes the stations' heartbeats by SQL. AddReader then
 * adds the reader role and the view's login, and LineViewProcess starts the view against them. A
 * clock shared with the records, set before each save, gives every record its time. Each function
 * returns false with error set at the first step that fails, and leaves on the server whatever was
 * already made.
 */
#include "web/line_fixture.h"

#include <QDir>
#include <QRegularExpression>
#include <QTimeZone>
#include <QFile>
#include <QSignalSpy>

#include "central/central_records.h"
#include "records/records.h"

namespace cal::test {

namespace {

// A supply model: its rating as text, then its four voltage points and its four current points, in
// order.
struct Model {
  const char* volts;
  const char* amps;
  double v[4];
  double a[4];
};
// There are three models, and unit i uses model i % 3 and is made at station i % 3, so each
// station makes only one model.
constexpr Model kModels[] = {{"20", "10", {1, 5, 10, 19}, {0.5, 2, 5, 9.5}},
                             {"40", "5", {2, 10, 20, 38}, {0.25, 1, 2.5, 4.75}},
                             {"60", "3.3", {3, 15, 30, 57}, {0.15, 0.6, 1.6, 3.1}}};
constexpr const char* kStations[] = {"Line-A", "Line-B", "Line-C"};

// A unit's four points: its Output a little off its Display, far off at one point when it fails.
std::vector<RecordsQueries::ReportRow> Points(const Model& m, int i, bool fails) {
  std::vector<RecordsQueries::ReportRow> rows;
  for (int p = 0; p < 4; ++p) {
    // Display is the point plus -0.01, 0 or +0.01 as (i + p) % 3 is 0, 1 or 2. Output is Display
    // plus a multiple of 0.002 from -0.010 to +0.010, and 0.5 more at the third point of a failing
    // unit. For the first model with i = 0 and p = 0, Display is 0.99 and Output is 0.98.
    const double dv = m.v[p] + 0.01 * ((i + p) % 3 - 1);
    const double ov = dv + 0.002 * ((i * 7 + p * 3) % 11 - 5) + (fails && p == 2 ? 0.5 : 0.0);
    // Current is made the same way in steps of 0.001 and 0.0004: i = 0 and p = 0 give 0.499 and
    // 0.4974.
    const double dc = m.a[p] + 0.001 * ((i + p) % 3 - 1);
    const double oc = dc + 0.0004 * ((i * 5 + p) % 9 - 4);
    // Each row holds the point's number from 1, then the model's point, Display and Output for
    // voltage, then the same three for current, at 2, 2, 3, 3, 3 and 4 decimals.
    rows.push_back({QString::number(p + 1), QString::number(m.v[p], 'f', 2), QString::number(dv, 'f', 2),
                    QString::number(ov, 'f', 3), QString::number(m.a[p], 'f', 3), QString::number(dc, 'f', 3),
                    QString::number(oc, 'f', 4)});
  }
  return rows;
}

bool Delivered(CentralRecords& central) {
  QSignalSpy changed(&central, &CentralRecords::StatusChanged);
  // Waits one status change at a time while entries wait in the outbox or the server is
  // unreachable. It returns false if 30 s pass with no change, and true at once when nothing is
  // waiting.
  while (central.waiting() > 0 || central.unreachable()) {
    if (!changed.wait(30000)) return false;
  }
  return true;
}

}  // namespace

bool MadeUpLine::Make(PostgresServer& server, QString& error) {
  if (!server.CreateDatabase(QLatin1String(kDatabase))) {
    error = QStringLiteral("the database could not be made");
    return false;
  }
  // The stations' record files exist only while Make runs; the server keeps what they pushed.
  QTemporaryDir folder;
  for (int s = 0; s < 3; ++s) {
    Records db;
    if (!db.OpenOrCreate(QDir(folder.path()).filePath(QStringLiteral("s%1.dt").arg(s)))) {
      error = db.file.error();
      return false;
    }
    QDateTime now(QDate(2026, 11, 1), QTime(8, 0), QTimeZone::utc());
    // now is captured by reference, so each save below sets the time the records stamp by
    // assigning to it.
    db.units.set_clock([&now] { return now; });
    // This is one link per station, named as in the heartbeats, pushing this station's outbox to
    // the line database; it is destroyed at the end of each station's turn.
    CentralRecords central(db.outbox, server.ConnectionString(QLatin1String(kDatabase)), QLatin1String(kStations[s]));
    if (!central.Start()) {
      error = central.StatusText();
      return false;
    }
    // Station s makes units s, s + 3, s + 6 and so on: 80 of the 240, all of model s.
    for (int i = s; i < kUnits; i += 3) {
      const Model& m = kModels[i % 3];
      // Days cycle through the first 28 of the month: unit 30 falls on offset 2, the same day as
      // unit 2.
      const QDate day = QDate(2026, 11, 1).addDays(i % 28);
      // The serial is five digits, zero-padded: unit 3 is KV00003.
      const QString serial = QStringLiteral("KV%1").arg(i, 5, 10, QLatin1Char('0'));
      // Units 10, 60, 110, 160 and 210 carry the markup tester; the others get QA1 to QA4 by i %
      // 4.
      const QString tester = i % 50 == 10 ? QLatin1String(kMarkupTester) : QStringLiteral("QA%1").arg(i % 4 + 1);
      ReferenceRecord references;
      references.meter = {QStringLiteral("HP"), QStringLiteral("34401A"), {}, QStringLiteral("11-5-2")};
      // Line-C's meter falls due before the month of the calibrations, so its references are past
      // due. The other two stations share a meter whose serial holds '/' and '%'.
      references.meter_serial = s == 2 ? QStringLiteral("MTR-2") : QStringLiteral("MTR/1%2");
      references.meter_cal_due = s == 2 ? QDate(2026, 10, 1) : QDate(2027, 6, 30);
      references.shunt_ohms = 0.01;
      references.shunt_id = QStringLiteral("SH-%1").arg(s + 1);
      references.shunt_cal_due = QDate(2027, 3, 1);
      auto save = [&](const QDate& date, bool pass, const std::vector<RecordsQueries::ReportRow>& rows,
                      std::optional<RecordsQueries::AsFoundReport> found) {
        // Each unit is saved at 08:00 plus i minutes on its day, so units on the same day keep
        // their order.
        now = QDateTime(date, QTime(8, 0).addSecs(60 * i), QTimeZone::utc());
        const UnitRecords::UnitRow unit{serial, QStringLiteral("Client %1").arg(i % 2 ? 'A' : 'B'),
                                        QLatin1String(m.volts), QLatin1String(m.amps), QStringLiteral("DMM-1"),
                                        QStringLiteral("25"), tester, date};
        return db.units.SaveUnitReport(unit, pass, rows, {references, std::move(found), {}});
      };
      const bool first_fails = FailsFirst(i) || FailsForGood(i);
      // The as-found points use unit i + 1's pattern, so they differ from the as-left ones, with
      // the same failing offset when the unit fails first.
      const RecordsQueries::AsFoundReport found{true, !first_fails, Points(m, i + 1, first_fails), {}};
      bool saved = save(day, !first_fails, Points(m, i, first_fails), found);
      // The failure reaches the server before its rework replaces it in the outbox.
      if (saved && FailsFirst(i)) {
        // Unit 3, for example, gets a failure on its day and then, after delivery, a pass dated
        // the next day with no as-found report.
        saved = Delivered(central) && save(day.addDays(1), true, Points(m, i, false), std::nullopt);
      }
      if (!saved) {
        error = QStringLiteral("unit %1 was not saved: %2").arg(serial, db.units.error());
        return false;
      }
    }
    // Every save of this station must be on the server before its link and records file go away at
    // the end of the loop body.
    if (!Delivered(central)) {
      error = QStringLiteral("%1's saves did not reach the server: %2").arg(QLatin1String(kStations[s]), central.StatusText());
      return false;
    }
  }
  // Heartbeats: Line-A in a stage, Line-B idle with a backlog, Line-C silent for two minutes
  // with its meter past due.
  const QStringList made = server.Query(
      QLatin1String(kDatabase),
      "INSERT INTO station_status (station, host, version, state, detail, serial, stage, progress, last_unit, "
      "last_verdict, backlog, parked, refs, records, updated_at) VALUES "
      "('Line-A', 'bench-a', '0.1.0', 'stage', 'Verifying', 'KV99001', 3, 0.4, 'KV00237', 'PASS', 0, 0, "
      "('[{\"kind\": \"meter\", \"id\": \"MTR/1%2\", \"due\": \"2099-06-30\"}, {\"kind\": \"shunt\", \"id\": \"SH-1\", "
      "\"due\": \"' || (current_date + 10) || '\"}]')::jsonb, 'checked', now()), "
      "('Line-B', 'bench-b', '0.1.0', 'idle', NULL, NULL, NULL, NULL, 'KV00238', 'FAIL', 3, 1, "
      "'[{\"kind\": \"meter\", \"id\": \"MTR/1%2\", \"due\": \"2099-06-30\"}]', 'checked', now()), "
      "('Line-C', 'bench-c', '0.1.0', 'idle', NULL, NULL, NULL, NULL, 'KV00239', 'PASS', 0, 0, "
      "'[{\"kind\": \"meter\", \"id\": \"MTR-2\", \"due\": \"2026-10-01\"}]', 'checked', now() - interval '2 minutes'), "
      "('<script>alert(1)</script>', '<b>host</b>', '0.1.0', 'idle', '<i>detail</i>', NULL, NULL, NULL, NULL, NULL, 0, 0, "
      "'[{\"kind\": \"<u>meter</u>\", \"id\": \"<em>M</em>\", \"due\": \"<s>soon</s>\"}]', 'checked', now())");
  // Line-A's shunt is due current_date + 10, so "due in 10 days" holds on whatever day this runs.
  // Line-C's updated_at is two minutes old, and the last row puts markup in every text column. An
  // INSERT gives no rows, so any line Query returns is read as the failure.
  if (!made.isEmpty()) {
    error = made.join(u' ');
    return false;
  }
  return true;
}

bool MadeUpLine::AddReader(PostgresServer& server, QString& error) {
  // The DO block creates the reader role only when it is missing. The grants on ALL TABLES and ALL
  // FUNCTIONS cover only what exists at that moment, so this must run after Make. line_view is
  // created without a guard, so a second call fails.
  const QStringList made = server.Query(
      QLatin1String(kDatabase),
      "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'calibration_reader') THEN "
      "CREATE ROLE calibration_reader NOLOGIN; END IF; END $$; "
      "GRANT USAGE ON SCHEMA public TO calibration_reader; "
      "GRANT SELECT ON ALL TABLES IN SCHEMA public TO calibration_reader; "
      "GRANT EXECUTE ON ALL FUNCTIONS IN SCHEMA public TO calibration_reader; "
      "CREATE ROLE line_view LOGIN PASSWORD 'view-secret' IN ROLE calibration_reader");
  if (!made.isEmpty()) {
    error = made.join(u' ');
    return false;
  }
  return true;
}

LineViewProcess::LineViewProcess(PostgresServer& server, const QString& extra_config) {
  // This is a password file in libpq's format, host:port:database:user:password, where * matches
  // any value. It gets owner-only permissions because libpq ignores a password file that others
  // can read.
  const QString passfile = dir_.filePath(QStringLiteral("pgpass"));
  QFile pass(passfile);
  pass.open(QIODevice::WriteOnly);
  pass.write("*:*:*:line_view:view-secret\n");
  pass.close();
  pass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const QString ini = dir_.filePath(QStringLiteral("line-view.ini"));
  QFile config(ini);
  config.open(QIODevice::WriteOnly);
  // Port 0 lets the view take a free port and print it. extra_config comes last, so its keys land
  // in the [http] section.
  config.write(QStringLiteral("[central]\nCentralDB = %1\nPassFile = %2\n[http]\nListen = 127.0.0.1\nPort = 0\n%3\n")
                   .arg(server.ConnectionString(QLatin1String(MadeUpLine::kDatabase), QStringLiteral("line_view")),
                        passfile, extra_config)
                   .toUtf8());
  config.close();
  process_.setProcessChannelMode(QProcess::SeparateChannels);
  process_.start(QStringLiteral(KVR_LINE_VIEW_PATH), {QStringLiteral("--config"), ini});
  // The one wait on the service: its line naming the port it listens on (bounded).
  QByteArray out;
  while (!out.contains('\n') && process_.waitForReadyRead(20000)) out += process_.readAllStandardOutput();
  // Standard output is read until its first whole line, giving up when 20 s pass with nothing new;
  // that line must name the port.
  const QRegularExpression listening(QStringLiteral("listening on https?://127.0.0.1:(\\d+)"));
  const QRegularExpressionMatch match = listening.match(QString::fromUtf8(out));
  // Without a match, error_ says why and port_ stays 0; the destructor still ends the process.
  if (!match.hasMatch()) {
    error_ = QStringLiteral("the view did not start: %1 %2").arg(QString::fromUtf8(out), Output());
    return;
  }
  port_ = match.captured(1).toInt();
}

// Returns what has gathered on standard error since the last call; each call takes it away.
QString LineViewProcess::Output() { return QString::fromUtf8(process_.readAllStandardError()); }

LineViewProcess::~LineViewProcess() {
  // Asks the view to end, and kills it only when it has not ended within 10 s.
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(10000)) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

}  // namespace cal::test
