// The central records on a local PostgreSQL server (a throw-away cluster, as the tests make
// it) holding a line's ten years: 5 000 000 units of ten stations (the report rows of 50 000
// of them). A records file's backlog of 10 000 units of 40 report rows pushed to it; the
// statistics of one month and of all dates (summary and first page); a unit of another
// station loaded; the first page of the stored serial numbers.
#include <sqlcipher/sqlite3.h>
#include <sys/resource.h>

#include <QCoreApplication>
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

namespace {

constexpr int kQueuedUnits = 10000;
constexpr int kSteps = 40;
constexpr int kCentralUnits = 5000000;
constexpr int kCentralReported = 50000;  // units of station st-3 with report rows
constexpr int kChunk = 1000000;           // rows a statement of the generation inserts

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The units written straight into the file in one transaction, as years of saves leave them.
bool MakeFile(const QString& path) {
  {
    cal::Records db;
    if (!db.OpenOrCreate(path)) return false;
  }
  sqlite3* db = nullptr;
  sqlite3_open(QFile::encodeName(path).constData(), &db);
  sqlite3_key(db, cal::RecordsFile::kPassword, static_cast<int>(std::strlen(cal::RecordsFile::kPassword)));
  bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* unit = nullptr;
  sqlite3_stmt* row = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO SNs (SN, ModelClt, MaxV, MaxC, TEquipment, AmbientTemp, TestByP31, TestByQA, "
                     "DateP31, DateQA, Pass, CTimeD, CTimeV, CTimeC, TTime) VALUES (?1, 'PSU-7', '40', '5', 'DMM', "
                     "'23', 'QA1', 'QA1', '2026-11-20', '2026-11-20', '-1', 1.5, 2.5, 3.5, 1)",
                     -1, &unit, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO REPORT VALUES (?1, ?2, '20.0', '20.01', '20.02', '2.50', '2.501', '2.502')", -1,
                     &row, nullptr);
  for (int i = 0; ok && i < kQueuedUnits; ++i) {
    const QByteArray serial = QStringLiteral("KV1105-%1").arg(i, 6, 10, QChar(u'0')).toUtf8();
    sqlite3_bind_text(unit, 1, serial.constData(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(unit) == SQLITE_DONE;
    sqlite3_reset(unit);
    for (int step = 1; ok && step <= kSteps; ++step) {
      const QByteArray s = QByteArray::number(step);
      sqlite3_bind_text(row, 1, serial.constData(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(row, 2, s.constData(), -1, SQLITE_TRANSIENT);
      ok = sqlite3_step(row) == SQLITE_DONE;
      sqlite3_reset(row);
    }
  }
  sqlite3_finalize(unit);
  sqlite3_finalize(row);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

}  // namespace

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
  // plans made on tables of that size. Units arrive in date order, as on a line.
  QElapsedTimer generating;
  generating.start();
  for (int from = 1; from <= kCentralUnits; from += kChunk) {
    const QStringList out = server.Query(
        QStringLiteral("line"),
        QStringLiteral("SET session_replication_role = replica; "  // no station triggers for the bulk load
                       "INSERT INTO units (station, sn, model_clt, test_by_p31, test_by_qa, date_p31, date_qa, pass, "
                       "c_time_d, c_time_v, c_time_c, t_time, max_v, max_c) SELECT 'st-' || (i % 10), "
                       "'KV' || (1010 + i % 3) || '-' || lpad((i / 10)::text, 7, '0'), 'M-' || (i % 7), 'T-' || (i % 13), "
                       "'T-' || (i % 13), date '2017-01-01' + (i::bigint * 3652 / %3)::int, "
                       "date '2017-01-01' + (i::bigint * 3652 / %3)::int, CASE WHEN i % 9 = 0 THEN '0' ELSE '-1' END, "
                       "0.5 + (i % 5) * 0.1, 2.0 + (i % 7) * 0.1, 2.0 + (i % 3) * 0.1, 1 + i % 2, '40', '5' "
                       "FROM generate_series(%1, %2) i")
            .arg(from)
            .arg(std::min(from + kChunk - 1, kCentralUnits))
            .arg(kCentralUnits));
    if (!out.isEmpty() && out.first().startsWith(u"error")) {
      std::printf("central_bench: %s\n", qPrintable(out.join(u' ')));
      return 1;
    }
  }
  server.Query(QStringLiteral("line"),
               QStringLiteral("SET session_replication_role = replica; "
                              "INSERT INTO report_rows (station, sn, ord, step, sv, dv, ov, sc, dc, oc) "
                              "SELECT u.station, u.sn, s, s::text, '20.0', '20.01', '20.02', '2.50', '2.501', '2.502' "
                              "FROM (SELECT station, sn FROM units WHERE station = 'st-3' ORDER BY sn LIMIT %1) u, "
                              "generate_series(1, 40) s")
                   .arg(kCentralReported));
  // (Statements of their own: VACUUM runs outside a transaction.) The visibility map lets the
  // statistics read their index alone, and the checkpoint puts the load's writes behind the
  // server, as on a server that has run for a while.
  server.Query(QStringLiteral("line"), QStringLiteral("VACUUM ANALYZE"));
  server.Query(QStringLiteral("line"), QStringLiteral("CHECKPOINT"));
  std::printf("central_bench: %d central units over ten years, %d of them with 40 report rows, made in %.1f s\n",
              kCentralUnits, kCentralReported, generating.elapsed() / 1000.0);
  std::fflush(stdout);

  QTemporaryDir folder;
  const QString path = QDir(folder.path()).filePath(QStringLiteral("Calibration.dt"));
  if (!MakeFile(path)) {
    std::printf("central_bench: the records file could not be made\n");
    return 1;
  }
  cal::Records db;
  db.OpenOrCreate(path);
  QElapsedTimer queuing;
  queuing.start();
  cal::CentralRecords central(db.outbox, server.ConnectionString(QStringLiteral("line")), QStringLiteral("bench"));
  if (!central.Start()) {
    std::printf("central_bench: %s\n", qPrintable(central.error()));
    return 1;
  }
  std::printf("  queuing %d stored units (first start with CentralDB): %.2f s\n", kQueuedUnits, queuing.elapsed() / 1000.0);
  const double cpu0 = CpuSeconds();
  QElapsedTimer sending;
  sending.start();
  QSignalSpy changed(&central, &cal::CentralRecords::StatusChanged);
  while (central.waiting() > 0 && !central.unreachable()) changed.wait(60000);
  const double seconds = sending.elapsed() / 1000.0;
  const double cpu = CpuSeconds() - cpu0;
  if (central.unreachable()) {
    std::printf("central_bench: %s\n", qPrintable(central.StatusText()));
    return 1;
  }
  const double rate = kQueuedUnits / seconds;
  auto verdict = [](double value, double target) { return value < target ? "ok" : "OVER"; };
  std::printf("  sending %d units of %d report rows: %.1f s, %.0f units/s (target >= 1000): %s; station CPU %.2f s "
              "(%.0f%% of one core, both threads)\n",
              kQueuedUnits, kSteps, seconds, rate, rate >= 1000 ? "ok" : "UNDER", cpu, 100.0 * cpu / seconds);

  // What the window asks of the server, as the reader's link does.
  cal::CentralLink link(server.ConnectionString(QStringLiteral("line")), QStringLiteral("bench"));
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
  auto statistics = [&](cal::RecordsQueries::StatisticsFilter filter, qint64* units, size_t* rows) {
    QElapsedTimer t;
    t.start();
    const auto totals = link.StatisticsSummary(filter);
    summary_ms = t.nsecsElapsed() / 1e6;
    filter.limit = cal::UnitStatistics::kPage;
    const auto page = totals ? link.Statistics(filter) : std::nullopt;
    *units = totals ? totals->units : 0;
    *rows = page ? page->size() : 0;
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
  const double all_ms = median_ms([&] { return statistics({}, &all_units, &all_rows); });
  const double all_summary_ms = summary_ms;
  size_t unit_rows = 0;
  const QString other = server.Query(QStringLiteral("line"),
                                     QStringLiteral("SELECT sn FROM units WHERE station = 'st-3' ORDER BY sn LIMIT 1 OFFSET %1")
                                         .arg(kCentralReported / 2))
                            .value(0);
  QString loaded_from;
  const double unit_ms = median_ms([&] {
    const auto unit = link.LoadUnit(other);
    unit_rows = unit ? unit->report.size() : 0;
    loaded_from = unit && unit->row ? unit->row->station : QString();
    return unit.has_value();
  });
  int listed = 0;
  const double list_ms = median_ms([&] {
    const auto page = link.StoredSerials({{}, {}, cal::SerialListModel::kPage});
    listed = page ? static_cast<int>(page->size()) : 0;
    return page.has_value();
  });
  if (month_ms < 0 || all_ms < 0 || unit_ms < 0 || list_ms < 0) {
    std::printf("central_bench: month %.1f, all dates %.1f, unit %s %.1f, list %.1f ms: %s\n", month_ms, all_ms,
                qPrintable(other), unit_ms, list_ms, qPrintable(link.error()));
    return 1;
  }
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
  std::printf("  (medians of 5 after a warm-up)\n");
  return rate >= 1000 && month_ms < 50 && all_ms < 2000 && unit_ms < 50 ? 0 : 1;
}

