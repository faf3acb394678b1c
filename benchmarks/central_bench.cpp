// The central records on a local PostgreSQL server (a throw-away cluster, as the tests make
// it) holding a line's ten years: 5 000 000 units of ten stations (the report rows of 50 000
// of them), each with its calibration event (one meter and one shunt a station, changed each
// year; a month's events with their 40 points). A records file's backlog of 10 000 units of
// 40 report rows pushed to it, each also an event with its points; the statistics of one
// month and of all dates (summary and first page); a unit of another station loaded; the
// first page of the stored serial numbers; a meter's year of recall, a serial's history, a
// month's yields and one supply model's point distributions; ten stations' heartbeats at one
// a second and the server's CPU for them.
#include <sqlcipher/sqlite3.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QThread>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <cstdio>
#include <cstring>
#include <vector>

#include "central/central_link.h"
#include "central/central_records.h"
#include "records/records.h"
#include "stored/serial_list_model.h"
#include "stored/unit_statistics.h"
#include "support/postgres_server.h"
#include "ten_year_line.h"

namespace {

// The backlog the records file holds before the central link starts; it is also the numerator of
// the sending rate.
constexpr int kQueuedUnits = 10000;
// Report rows per unit; a unit loaded from the server must carry exactly this many.
constexpr int kSteps = 40;
using cal::bench::kCentralReported;

// The CPU seconds the server's processes used so far: every process pg_stat_activity lists
// (backends and the server's own workers) and the postmaster above them.
double ServerCpuSeconds(const cal::test::PostgresServer& server) {
  // Pids are returned as text, one per result row, queried on the maintenance database.
  const QStringList pids = server.Query(QStringLiteral("postgres"), QStringLiteral("SELECT pid FROM pg_stat_activity"));
  double seconds = 0;
  QString parent;
  for (const QString& pid : pids) {
    // A pid with no reading is skipped. parent keeps the parent of the last process read, which is
    // counted as the postmaster.
    if (const std::optional<cal::bench::ProcessCpu> cpu = cal::bench::ReadProcessCpu(pid)) {
      seconds += cpu->seconds;
      parent = cpu->parent;
    }
  }
  // When no pid could be read the postmaster is not counted either; its time is added once, not
  // once per child.
  if (const auto postmaster = parent.isEmpty() ? std::nullopt : cal::bench::ReadProcessCpu(parent)) {
    seconds += postmaster->seconds;
  }
  return seconds;
}

// User plus system time of the whole process, all threads included: 1 s 500000 µs user and 250000
// µs system give 1.75 s.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The units written straight into the file in one transaction, as years of saves leave them.
bool MakeFile(const QString& path) {
  {
    // Records creates the file and its schema and closes again at the end of this scope. The raw
    // handle below is then the only connection during the bulk insert.
    cal::Records db;
    if (!db.OpenOrCreate(path)) return false;
  }
  sqlite3* db = nullptr;
  sqlite3_open(QFile::encodeName(path).constData(), &db);
  // The file is encrypted: the handle must be keyed with the same password Records uses before any
  // statement can read the schema.
  sqlite3_key(db, cal::RecordsFile::kPassword, static_cast<int>(std::strlen(cal::RecordsFile::kPassword)));
  // One transaction around all 10000 units and 400000 rows, so the writes are committed once
  // rather than after each insert.
  bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* unit = nullptr;
  sqlite3_stmt* row = nullptr;
  // Prepared once: only the serial is bound per unit, and every other column is a fixed literal.
  sqlite3_prepare_v2(db,
                     "INSERT INTO SNs (SN, ModelClt, MaxV, MaxC, TEquipment, AmbientTemp, TestByP31, TestByQA, "
                     "DateP31, DateQA, Pass, CTimeD, CTimeV, CTimeC, TTime) VALUES (?1, 'PSU-7', '40', '5', 'DMM', "
                     "'23', 'QA1', 'QA1', '2026-11-20', '2026-11-20', '-1', 1.5, 2.5, 3.5, 1)",
                     -1, &unit, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO REPORT VALUES (?1, ?2, '20.0', '20.01', '20.02', '2.50', '2.501', '2.502')", -1,
                     &row, nullptr);
  for (int i = 0; ok && i < kQueuedUnits; ++i) {
    // Serials are zero-padded to six digits, so 42 becomes "KV1105-000042" and text order matches
    // numeric order.
    const QByteArray serial = QStringLiteral("KV1105-%1").arg(i, 6, 10, QChar(u'0')).toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since serial is destroyed at the end of each
    // iteration.
    sqlite3_bind_text(unit, 1, serial.constData(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(unit) == SQLITE_DONE;
    // A reset lets the same statement run again with the next bindings.
    sqlite3_reset(unit);
    for (int step = 1; ok && step <= kSteps; ++step) {
      const QByteArray s = QByteArray::number(step);
      sqlite3_bind_text(row, 1, serial.constData(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(row, 2, s.constData(), -1, SQLITE_TRANSIENT);
      ok = sqlite3_step(row) == SQLITE_DONE;
      sqlite3_reset(row);
    }
  }
  // Both statements are finalized even after an early stop. On failure COMMIT is skipped, and
  // closing with the transaction open rolls it back.
  sqlite3_finalize(unit);
  sqlite3_finalize(row);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

}  // namespace

// Exits 0 when every target is met and also when no PostgreSQL server can be started; it exits 1
// on any failure or missed target.
int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  cal::test::PostgresServer server;
  if (!server.unavailable().isEmpty()) {
    std::printf("central_bench: skipped: %s\n", qPrintable(server.unavailable()));
    return 0;
  }
  if (!server.CreateDatabase(QStringLiteral("line"))) {
    std::printf("central_bench: the database could not be made\n");
    return 1;
  }
  // Ten years of a line, made first: the backlog then goes to a server at scale, its
  // plans made on tables of that size.
  if (QString error; !cal::bench::MakeTenYearLine(server, "central_bench", error)) {
    std::printf("central_bench: %s\n", qPrintable(error));
    return 1;
  }

  // The folder, and the file in it, are removed when the program ends.
  QTemporaryDir folder;
  const QString path = QDir(folder.path()).filePath(QStringLiteral("Calibration.dt"));
  if (!MakeFile(path)) {
    std::printf("central_bench: the records file could not be made\n");
    return 1;
  }
  cal::Records db;
  db.OpenOrCreate(path);
  // The timer spans only the constructor and Start, reported as the time to queue the stored
  // units.
  QElapsedTimer queuing;
  queuing.start();
  cal::CentralRecords central(db.outbox, server.ConnectionString(QStringLiteral("line")), QStringLiteral("bench"));
  if (!central.Start()) {
    std::printf("central_bench: %s\n", qPrintable(central.error()));
    return 1;
  }
  std::printf("  queuing %d stored units (first start with CentralDB): %.2f s\n", kQueuedUnits, queuing.elapsed() / 1000.0);
  const double cpu0 = CpuSeconds();
  const double server_push0 = ServerCpuSeconds(server);
  QElapsedTimer sending;
  sending.start();
  // The spy is made before waiting, so each StatusChanged wakes the loop to recheck waiting() and
  // unreachable(). A 60 s wait without a signal only rechecks.
  QSignalSpy changed(&central, &cal::CentralRecords::StatusChanged);
  while (central.waiting() > 0 && !central.unreachable()) changed.wait(60000);
  const double seconds = sending.elapsed() / 1000.0;
  const double cpu = CpuSeconds() - cpu0;
  // The server's CPU is a difference over the same interval as the station's.
  const double server_push = ServerCpuSeconds(server) - server_push0;
  if (central.unreachable()) {
    std::printf("central_bench: %s\n", qPrintable(central.StatusText()));
    return 1;
  }
  // For example, 10000 units in 8 s give 1250 units/s, which meets the 1000 target.
  const double rate = kQueuedUnits / seconds;
  // A value passes only if strictly below its target: 50.0 ms against 50 reads OVER.
  auto verdict = [](double value, double target) { return value < target ? "ok" : "OVER"; };
  std::printf("  sending %d units of %d report rows, each also an event with its points: %.1f s, %.0f units/s (target "
              ">= 1000): %s; station CPU %.2f s (%.0f%% of one core, both threads), server CPU %.2f s (%.0f%%)\n",
              kQueuedUnits, kSteps, seconds, rate, rate >= 1000 ? "ok" : "UNDER", cpu, 100.0 * cpu / seconds, server_push,
              100.0 * server_push / seconds);

  // What the window asks of the server, as the reader's link does.
  cal::CentralLink link(server.ConnectionString(QStringLiteral("line")), QStringLiteral("bench"));
  // One untimed warm-up, then five timed runs whose median is the third after sorting. Any failed
  // run returns -1, which the checks below treat as a failure.
  auto median_ms = [](const std::function<bool()>& run) {
    if (!run()) return -1.0;  // the warm-up
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
      QElapsedTimer t;
      t.start();
      if (!run()) return -1.0;
      times.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[2];
  };
  // The statistics as the panel asks for them: the server's summary, then the first page.
  double summary_ms = 0;  // of the last run
  // summary_ms is overwritten on each run, so after median_ms it holds the last run's summary
  // time, not a median. The page is requested only if the summary succeeded, limited to the
  // panel's page size.
  auto statistics = [&](cal::RecordsQueries::StatisticsFilter filter, qint64* units, size_t* rows) {
    QElapsedTimer t;
    t.start();
    const auto totals = link.StatisticsSummary(filter);
    summary_ms = t.nsecsElapsed() / 1e6;
    filter.limit = cal::UnitStatistics::kPage;
    const auto page = totals ? link.Statistics(filter) : std::nullopt;
    *units = totals ? totals->units : 0;
    *rows = page ? page->size() : 0;
    // A failed summary leaves page empty, so the run counts as failed.
    return page.has_value();
  };
  cal::RecordsQueries::StatisticsFilter month;
  month.from = QDate(2026, 3, 1);
  month.to = QDate(2026, 3, 31);
  qint64 month_units = 0;
  size_t month_rows = 0;
  const double month_ms = median_ms([&] { return statistics(month, &month_units, &month_rows); });
  const double month_summary_ms = summary_ms;
  qint64 all_units = 0;
  size_t all_rows = 0;
  // An empty filter spans all dates.
  const double all_ms = median_ms([&] { return statistics({}, &all_units, &all_rows); });
  const double all_summary_ms = summary_ms;
  size_t unit_rows = 0;
  // Takes the serial halfway through the reported count in st-3's sorted serials; value(0) gives
  // an empty string if nothing comes back.
  const QString other = server.Query(QStringLiteral("line"),
                                     QStringLiteral("SELECT sn FROM units WHERE station = 'st-3' ORDER BY sn LIMIT 1 OFFSET %1")
                                         .arg(kCentralReported / 2))
                            .value(0);
  QString loaded_from;
  const double unit_ms = median_ms([&] {
    const auto unit = link.LoadUnit(other);
    unit_rows = unit ? unit->report.size() : 0;
    // Without a unit row the station stays empty, so the check below fails.
    loaded_from = unit && unit->row ? unit->row->station : QString();
    return unit.has_value();
  });
  int listed = 0;
  const double list_ms = median_ms([&] {
    // The first page with no filters, at the serial list's page size.
    const auto page = link.StoredSerials({{}, {}, cal::SerialListModel::kPage});
    listed = page ? static_cast<int>(page->size()) : 0;
    return page.has_value();
  });
  // Any -1 is printed together with the link's last error, and the program stops.
  if (month_ms < 0 || all_ms < 0 || unit_ms < 0 || list_ms < 0) {
    std::printf("central_bench: month %.1f, all dates %.1f, unit %s %.1f, list %.1f ms: %s\n", month_ms, all_ms,
                qPrintable(other), unit_ms, list_ms, qPrintable(link.error()));
    return 1;
  }
  // The loaded unit must come from st-3 and carry all 40 report rows.
  if (loaded_from != u"st-3" || unit_rows != kSteps) {
    std::printf("central_bench: the unit %s came from station \"%s\" with %zu rows\n", qPrintable(other),
                qPrintable(loaded_from), unit_rows);
    return 1;
  }
  std::printf("  statistics for one month (%lld units: summary and first %zu rows): %.1f ms, the summary %.1f ms "
              "(target < 50 ms): %s\n",
              static_cast<long long>(month_units), month_rows, month_ms, month_summary_ms, verdict(month_ms, 50));
  std::printf("  statistics for all dates (%lld units: summary and first %zu rows): %.1f ms, the summary %.1f ms "
              "(target < 2000 ms): %s\n",
              static_cast<long long>(all_units), all_rows, all_ms, all_summary_ms, verdict(all_ms, 2000));
  std::printf("  a unit of another station (%zu report rows): %.1f ms (target < 50 ms): %s\n", unit_rows, unit_ms,
              verdict(unit_ms, 50));
  std::printf("  the first page of stored serial numbers (%d): %.1f ms\n", listed, list_ms);

  // The line's readers' queries, timed inside the server (EXPLAIN ANALYZE's execution time).
  auto timed = [&](const QString& sql, qint64* rows) {
    // The median of 5 runs after a warm-up, and the rows (the top node's actual rows).
    std::vector<double> times;
    // Six runs: the first is the warm-up and only records the row count; the other five are timed.
    for (int i = 0; i < 6; ++i) {
      const QStringList plan = server.Query(QStringLiteral("line"), QStringLiteral("EXPLAIN (ANALYZE) ") + sql);
      double ms = -1;
      for (const QString& line : plan) {
        // "Execution Time: 12.345 ms" parses to 12.345; a plan without this line gives -1.
        if (line.startsWith(u"Execution Time:")) ms = line.section(u':', 1).trimmed().section(u' ', 0, 0).toDouble();
      }
      if (ms < 0) {
        std::printf("central_bench: %s: %s\n", qPrintable(sql), qPrintable(plan.join(u' ')));
        return -1.0;
      }
      if (i == 0) {
        *rows = plan.value(0).section(QStringLiteral("(actual"), 1).section(QStringLiteral("rows="), 1).section(u' ', 0, 0).toLongLong();
        continue;  // the warm-up
      }
      times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    return times[2];
  };
  const QString meter = QStringLiteral("MY-st-3-2025");
  qint64 recall_page_rows = 0;
  qint64 recall_rows = 0;
  // The same recall runs twice: once limited to a 50-row page and once for the whole year.
  const double recall_page_ms = timed(QStringLiteral("SELECT * FROM reference_events('%1', NULL, '2025-01-01', "
                                                     "'2025-12-31') LIMIT 50").arg(meter), &recall_page_rows);
  const double recall_ms = timed(QStringLiteral("SELECT * FROM reference_events('%1', NULL, '2025-01-01', '2025-12-31')")
                                     .arg(meter), &recall_rows);
  qint64 history_rows = 0;
  const double history_ms = timed(QStringLiteral("SELECT * FROM unit_history('%1')").arg(other.toLower()), &history_rows);
  qint64 yield_rows = 0;
  const double yield_ms =
      timed(QStringLiteral("SELECT * FROM line_yield('2026-03-01', '2026-03-31', 'week')"), &yield_rows);
  qint64 points_rows = 0;
  const double points_ms = timed(QStringLiteral("SELECT * FROM point_distribution('KVR-1105', '2026-03-01', "
                                                "'2026-03-31', -0.05, 0.12, -0.1, 0.2)"), &points_rows);
  // The timed lambda has already printed the failing statement and its plan.
  if (recall_page_ms < 0 || recall_ms < 0 || history_ms < 0 || yield_ms < 0 || points_ms < 0) return 1;
  std::printf("  recall of meter %s over 2025: first page (%lld events) %.1f ms (target < 50 ms): %s, all %lld events "
              "%.1f ms (target < 500 ms): %s\n",
              qPrintable(meter), static_cast<long long>(recall_page_rows), recall_page_ms, verdict(recall_page_ms, 50),
              static_cast<long long>(recall_rows), recall_ms, verdict(recall_ms, 500));
  std::printf("  a serial's history (%lld events): %.2f ms (target < 10 ms): %s\n", static_cast<long long>(history_rows),
              history_ms, verdict(history_ms, 10));
  std::printf("  March 2026's first-pass and final yield by week, station and supply model (%lld rows): %.1f ms "
              "(target < 200 ms): %s\n",
              static_cast<long long>(yield_rows), yield_ms, verdict(yield_ms, 200));
  std::printf("  KVR-1105's point distributions for March 2026 (%lld rows): %.1f ms (target < 500 ms): %s\n",
              static_cast<long long>(points_rows), points_ms, verdict(points_ms, 500));

  // Ten stations' heartbeats, one a second each, for 20 s.
  std::vector<std::unique_ptr<cal::CentralLink>> stations;
  // Ten links, one for each station name from st-0 to st-9.
  for (int i = 0; i < 10; ++i) {
    stations.push_back(std::make_unique<cal::CentralLink>(server.ConnectionString(QStringLiteral("line")),
                                                          QStringLiteral("st-%1").arg(i)));
  }
  cal::StationStatus status;
  status.references = R"([{"kind":"meter","id":"MY-st-3-2026","due":"2026-12-31"}])";
  // Each station writes once before the timer starts, so the measured period holds only repeated
  // heartbeats.
  for (auto& station : stations) station->WriteStatus(status, QStringLiteral("bench"), QStringLiteral("bench"));
  constexpr int kBeatSeconds = 20;
  const double server_cpu0 = ServerCpuSeconds(server);
  QElapsedTimer beating;
  beating.start();
  int beats = 0;
  for (int second = 0; second < kBeatSeconds; ++second) {
    for (auto& station : stations) {
      // The state alternates each second, while progress rises from 0 to 0.95 over the 20 rounds.
      status.state = second % 2 ? QStringLiteral("stage") : QStringLiteral("idle");
      status.progress = second / 20.0;
      beats += station->WriteStatus(status, QStringLiteral("bench"), QStringLiteral("bench")) ? 1 : 0;
    }
    // Sleeps until the next whole second counted from the start, so slow writes do not stretch the
    // cadence; a round that overruns skips its sleep.
    const qint64 next = (second + 1) * 1000LL - beating.elapsed();
    if (next > 0) QThread::msleep(static_cast<unsigned long>(next));
  }
  // Server CPU as a share of real elapsed time: 0.1 s of CPU over 20 s gives 0.5 %.
  const double beat_share = 100.0 * (ServerCpuSeconds(server) - server_cpu0) / (beating.elapsed() / 1000.0);
  std::printf("  ten stations' heartbeats at one a second (%d in %d s): server CPU %.2f %% of a core (target < 1 %%): %s\n",
              beats, kBeatSeconds, beat_share, verdict(beat_share, 1.0));
  std::printf("  (medians of 5 after a warm-up; the readers' times inside the server)\n");
  // 0 only if every timed target is met and all 200 heartbeats succeeded; the serial list's time
  // has no target.
  return rate >= 1000 && month_ms < 50 && all_ms < 2000 && unit_ms < 50 && recall_page_ms < 50 && recall_ms < 500 &&
                 history_ms < 10 && yield_ms < 200 && points_ms < 500 && beat_share < 1.0 && beats == 10 * kBeatSeconds
             ? 0
             : 1;
}

