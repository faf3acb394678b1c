// The central records on a local PostgreSQL server (a throw-away cluster, as the tests make
// it): a records file with 10 000 queued units of 40 report rows pushed to the server, and
// the statistics of one month over 100 000 central units.
#include <sqlcipher/sqlite3.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "central/central_link.h"
#include "central/central_records.h"
#include "records/records.h"
#include "support/postgres_server.h"

namespace {

constexpr int kQueuedUnits = 10000;
constexpr int kSteps = 40;
constexpr int kCentralUnits = 100000;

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
  std::printf("queuing %d stored units (first start with CentralDB): %.2f s\n", kQueuedUnits, queuing.elapsed() / 1000.0);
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
  std::printf("sending %d units of %d report rows: %.1f s, %.0f units/s, station CPU %.2f s (%.0f%% of one core, "
              "both threads)\n",
              kQueuedUnits, kSteps, seconds, kQueuedUnits / seconds, cpu, 100.0 * cpu / seconds);

  // 100 000 units over two years, spread over ten stations, models and testers.
  server.Query(QStringLiteral("line"),
               QStringLiteral("INSERT INTO units (station, sn, model_clt, test_by_p31, date_p31, pass, c_time_d, "
                              "c_time_v, c_time_c, t_time) SELECT 'st-' || (i % 10), 'SN-' || i, 'M-' || (i % 7), "
                              "'T-' || (i % 13), date '2025-01-01' + (i % 730), CASE WHEN i % 9 = 0 THEN '0' ELSE '-1' END, "
                              "1.5, 2.5, 3.5, 1 FROM generate_series(1, %1) i; ANALYZE units")
                   .arg(kCentralUnits));
  cal::CentralLink link(server.ConnectionString(QStringLiteral("line")), QStringLiteral("bench"));
  cal::RecordsQueries::StatisticsFilter month;
  month.from = QDate(2026, 3, 1);
  month.to = QDate(2026, 3, 31);
  std::vector<double> times;
  size_t rows = 0;
  for (int i = 0; i < 5; ++i) {
    QElapsedTimer t;
    t.start();
    const auto result = link.Statistics(month);
    times.push_back(t.nsecsElapsed() / 1e6);
    rows = result ? result->size() : 0;
  }
  std::sort(times.begin(), times.end());
  std::printf("statistics for one month over %d central units: %.1f ms (median of 5; %zu units listed; target < 200 ms)\n",
              kCentralUnits + kQueuedUnits, times[2], rows);
  return 0;
}
