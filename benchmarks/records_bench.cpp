// The unit browser's and the statistics panel's queries on a records file of 100 000 units
// with 40 report rows each (made once beside the build, reused while its counts are right).
#include <sqlcipher/sqlite3.h>

#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringListModel>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "records/records_backups.h"
#include "records/records.h"
#include "records/records_upkeep.h"
#include "stored/unit_browser.h"
#include "stored/unit_statistics.h"
#include "tables/test_table.h"

namespace {

constexpr int kUnits = 100000;
constexpr int kSteps = 40;
constexpr qint64 kReportRows = qint64{kUnits} * kSteps;

sqlite3* OpenRaw(const QString& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
      sqlite3_key(db, cal::RecordsFile::kPassword, static_cast<int>(std::strlen(cal::RecordsFile::kPassword))) !=
          SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

bool HasTheRightCounts(const QString& path) {
  if (!QFileInfo::exists(path)) return false;
  sqlite3* db = OpenRaw(path);
  sqlite3_stmt* count = nullptr;
  bool right = db != nullptr &&
               sqlite3_prepare_v2(db, "SELECT (SELECT count(*) FROM SNs), (SELECT count(*) FROM REPORT)", -1,
                                  &count, nullptr) == SQLITE_OK &&
               sqlite3_step(count) == SQLITE_ROW && sqlite3_column_int64(count, 0) == kUnits &&
               sqlite3_column_int64(count, 1) == kReportRows;
  sqlite3_finalize(count);
  sqlite3_close(db);
  return right;
}

void BindText(sqlite3_stmt* s, int index, const char* text) {
  sqlite3_bind_text(s, index, text, -1, SQLITE_TRANSIENT);
}

// Units in the order a station makes them: dates rising over three years, the three supply
// models interleaved (so serial-number order is not row order).
bool Fill(sqlite3* db) {
  struct Model {
    const char* code;
    double volts, amps;
    const char* max_volts;
    const char* max_amps;
    std::vector<const char*> clients;
  };
  const Model models[] = {{"1010", 20.0, 10.0, "20", "10", {"PSX-2010", "LAB 20/10"}},
                          {"1105", 40.0, 5.0, "40", "5", {"PSX-4005", "O'Brien 40-5"}},
                          {"1203", 60.0, 3.3, "60", "3.3", {"PSX-6003"}}};
  const char* testers[] = {"A. Chen", "B. Novak", "M. O'Neil", "K. Patel"};
  const char* equipment[] = {"34401A #1", "34401A #2"};
  std::mt19937 random(20260307);
  auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
  auto chance = [&](double p) { return uniform(0.0, 1.0) < p; };
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };

  sqlite3_stmt* unit = nullptr;
  sqlite3_stmt* row = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO SNs VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
                         -1, &unit, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "INSERT INTO REPORT VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)", -1, &row, nullptr) !=
          SQLITE_OK) {
    return false;
  }
  const QDate first(2024, 1, 1);
  int next_serial[3] = {1, 1, 1};
  bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  for (int i = 0; ok && i < kUnits; ++i) {
    const int m = pick(3);
    const Model& model = models[m];
    char serial[32];
    std::snprintf(serial, sizeof serial, "KV%s-%06d", model.code, next_serial[m]++);
    const QDate date = first.addDays(qint64{i} * 1096 / kUnits);
    const QByteArray p31 = date.toString(Qt::ISODate).toLatin1();
    const QByteArray qa = date.addDays(chance(0.2) ? 1 : 0).toString(Qt::ISODate).toLatin1();
    char ambient[12];
    std::snprintf(ambient, sizeof ambient, "%d", 21 + pick(5));
    BindText(unit, 1, serial);
    BindText(unit, 2, model.clients[pick(static_cast<int>(model.clients.size()))]);
    BindText(unit, 3, model.max_volts);
    BindText(unit, 4, model.max_amps);
    BindText(unit, 5, equipment[pick(2)]);
    BindText(unit, 6, ambient);
    BindText(unit, 7, testers[pick(4)]);
    BindText(unit, 8, testers[pick(4)]);
    BindText(unit, 9, p31.constData());
    BindText(unit, 10, qa.constData());
    BindText(unit, 11, chance(0.96) ? "-1" : "0");
    // Most units have all three stage times; a stopped stage leaves one out.
    const int missing = chance(0.08) ? pick(3) : -1;
    const double minutes[] = {uniform(0.3, 0.8), uniform(1.5, 3.0), uniform(1.5, 3.0)};
    for (int t = 0; t < 3; ++t) {
      if (t == missing) {
        sqlite3_bind_null(unit, 12 + t);
      } else {
        sqlite3_bind_double(unit, 12 + t, static_cast<float>(minutes[t]));
      }
    }
    sqlite3_bind_int(unit, 15, chance(0.07) ? 2 : 1);
    ok = sqlite3_step(unit) == SQLITE_DONE;
    sqlite3_reset(unit);

    for (int step = 1; ok && step <= kSteps; ++step) {
      const double volts = model.volts * step / kSteps;
      const double amps = model.amps * step / kSteps;
      char cells[7][16];
      std::snprintf(cells[0], 16, "%d", step);
      std::snprintf(cells[1], 16, "%.4g", volts);
      std::snprintf(cells[2], 16, "%.2f", volts + uniform(-0.02, 0.02));
      std::snprintf(cells[3], 16, "%.2f", volts + uniform(-0.02, 0.02));
      std::snprintf(cells[4], 16, "%.4g", amps);
      std::snprintf(cells[5], 16, "%.3f", amps + uniform(-0.004, 0.004));
      std::snprintf(cells[6], 16, "%.3f", amps + uniform(-0.004, 0.004));
      BindText(row, 1, serial);
      for (int c = 0; c < 7; ++c) BindText(row, c + 2, cells[c]);
      ok = sqlite3_step(row) == SQLITE_DONE;
      sqlite3_reset(row);
    }
    if (ok && i % 5000 == 4999) {
      ok = sqlite3_exec(db, "COMMIT; BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
  }
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) std::fprintf(stderr, "records_bench: filling failed: %s\n", sqlite3_errmsg(db));
  sqlite3_finalize(unit);
  sqlite3_finalize(row);
  return ok;
}

// The station makes the schema; the rows go in with the engine directly, in large
// transactions without a journal (a half-made file never gets the final name).
bool Generate(const QString& path) {
  const QString part = path + QStringLiteral(".part");
  QFile::remove(part);
  QFile::remove(path);
  {
    cal::Records records;
    if (!records.OpenOrCreate(part)) {
      std::fprintf(stderr, "records_bench: %s\n", qPrintable(records.file.error()));
      return false;
    }
  }
  sqlite3* db = OpenRaw(part);
  const bool ok = db != nullptr &&
                  sqlite3_exec(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -524288",
                               nullptr, nullptr, nullptr) == SQLITE_OK &&
                  Fill(db);
  sqlite3_close(db);
  return ok && QFile::rename(part, path);
}

// Today's backup as the station makes it, a few pages at a time, here without a pause.
QString Backup(cal::RecordsFile& file, const QString& folder) {
  const cal::RecordsBackups backups(folder);
  QString why;
  const QString partial = backups.NewPartial(&why);
  if (partial.isEmpty()) return why;
  cal::RecordsFile::SteppedCopy::Result result;
  {
    cal::RecordsFile::SteppedCopy copy(file, partial);
    while ((result = copy.Step(cal::RecordsUpkeep::kPagesPerStep)) == cal::RecordsFile::SteppedCopy::Result::kMore) {
    }
    why = copy.error();
  }
  return result == cal::RecordsFile::SteppedCopy::Result::kDone ? backups.Publish(partial, QDate(2026, 12, 12)) : why;
}

double MedianMs(const std::function<bool()>& run) {
  if (!run()) return -1.0;  // the warm-up
  std::vector<double> ms;
  for (int i = 0; i < 7; ++i) {
    QElapsedTimer timer;
    timer.start();
    if (!run()) return -1.0;
    ms.push_back(static_cast<double>(timer.nsecsElapsed()) * 1e-6);
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main() {
  const QString path = QStringLiteral(RECORDS_BENCH_FILE);
  if (!HasTheRightCounts(path)) {
    std::printf("records_bench: making %s ...\n", qPrintable(path));
    std::fflush(stdout);
    QElapsedTimer made;
    made.start();
    if (!Generate(path) || !HasTheRightCounts(path)) return 1;
    std::printf("  made in %.1f s\n", static_cast<double>(made.elapsed()) / 1000.0);
  }
  cal::Records db;
  // The opening checks the whole file, as each start of the station does.
  QElapsedTimer opening;
  opening.start();
  if (!db.OpenOrCreate(path)) {
    std::fprintf(stderr, "records_bench: %s\n", qPrintable(db.file.error()));
    return 1;
  }
  const double check_ms = static_cast<double>(opening.nsecsElapsed()) * 1e-6;
  QTemporaryDir backups;
  QElapsedTimer backing_up;
  backing_up.start();
  const QString backup_error = Backup(db.file, backups.path());
  const double backup_ms = static_cast<double>(backing_up.nsecsElapsed()) * 1e-6;
  if (!backup_error.isEmpty()) {
    std::fprintf(stderr, "records_bench: %s\n", qPrintable(backup_error));
    return 1;
  }

  // The browser's list and a unit loaded into the window's tables.
  cal::UnitBrowser browser(db.queries);
  int listed = 0;
  const double list_ms = MedianMs([&] {
    if (!browser.FillSerialList()) return false;
    listed = browser.serial_list().rowCount();
    return true;
  });
  const QString middle = browser.serial_list().loaded().value(kUnits / 2);
  size_t unit_rows = 0;
  cal::TestTable volts(cal::TestTable::Kind::kVoltage);
  cal::TestTable amps(cal::TestTable::Kind::kCurrent);
  const double unit_ms = MedianMs([&] {
    const auto unit = browser.Load(middle);
    if (!unit || !unit->row) return false;
    volts.ShowStored(cal::UnitBrowser::TableRows(unit->report, cal::TestTable::Kind::kVoltage), {-0.1f, 0.2f});
    amps.ShowStored(cal::UnitBrowser::TableRows(unit->report, cal::TestTable::Kind::kCurrent), {-0.01f, 0.02f});
    unit_rows = unit->report.size();
    return true;
  });
  size_t month_rows = 0;
  const double month_ms = MedianMs([&] {
    const auto rows = db.queries.Statistics({{}, {}, QDate(2025, 6, 1), QDate(2025, 6, 30)});
    month_rows = rows ? rows->size() : 0;
    return rows.has_value();
  });
  std::vector<cal::RecordsQueries::StatisticsRow> all;
  const double all_ms = MedianMs([&] {
    auto rows = db.queries.Statistics({{}, {}, QDate(2000, 1, 1), QDate(2099, 12, 31)});
    if (!rows) return false;
    all = std::move(*rows);
    return true;
  });
  cal::UnitStatistics statistics(db.queries, [] { return QDate(2026, 12, 12); }, [](const QString&) {});
  statistics.model().SetRows(all);
  qsizetype csv_bytes = 0;
  const double csv_ms = MedianMs([&] {
    csv_bytes = statistics.Csv().size();
    return csv_bytes > 0;
  });
  int choices = 0;
  const double lists_ms = MedianMs([&] {
    const auto models = db.queries.ClientModels();
    const auto testers = db.queries.Testers();
    choices = static_cast<int>(models.value_or(QStringList()).size() + testers.value_or(QStringList()).size());
    return models && testers;
  });
  if (list_ms < 0 || unit_ms < 0 || month_ms < 0 || all_ms < 0 || csv_ms < 0 || lists_ms < 0) {
    std::fprintf(stderr, "records_bench: %s\n", qPrintable(db.file.error()));
    return 1;
  }

  auto verdict = [](double ms, double target) { return ms < target ? "ok" : "OVER"; };
  std::printf("records_bench: %d units, %lld report rows, file %.1f MiB; median of 7 after a warm-up\n", kUnits,
              static_cast<long long>(kReportRows), static_cast<double>(QFileInfo(path).size()) / (1024.0 * 1024.0));
  std::printf("  opening with the whole-file check       %7.1f ms\n", check_ms);
  std::printf("  the daily backup (%.1f MiB)              %7.1f ms\n",
              static_cast<double>(QFileInfo(cal::RecordsBackups(backups.path()).Newest()).size()) / (1024.0 * 1024.0),
              backup_ms);
  std::printf("  filling the serial list (%d serials)    %7.1f ms (target < 100 ms): %s\n", listed, list_ms,
              verdict(list_ms, 100));
  std::printf("  loading one unit (%zu report rows)       %7.1f ms (target < 20 ms): %s\n", unit_rows, unit_ms,
              verdict(unit_ms, 20));
  std::printf("  statistics for one month (%zu units)   %7.1f ms (target < 50 ms): %s\n", month_rows, month_ms,
              verdict(month_ms, 50));
  std::printf("  statistics for all dates (%zu units) %7.1f ms (target < 300 ms): %s\n", all.size(), all_ms,
              verdict(all_ms, 300));
  std::printf("  all statistics rows as CSV (%lld bytes) %7.1f ms\n", static_cast<long long>(csv_bytes), csv_ms);
  std::printf("  client models and testers (%d)           %7.1f ms\n", choices, lists_ms);
  const bool met = list_ms < 100 && unit_ms < 20 && month_ms < 50 && all_ms < 300;
  return met ? 0 : 1;
}
