// The station's records at three and at ten years of a line: 100 000 and 500 000 units with
// 40 report rows each (each file made once beside the build, reused while its counts are
// right). Start-to-ready, the whole check and the day's backup as they run in the
// background (with a save during the backup), the browser's list and one unit, the
// statistics and their CSV, and the resident size after opening "SNs" and "Report".
#include <sqlcipher/sqlite3.h>

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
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
#include "base/gui_event_pump.h"
#include "records/records_upkeep.h"
#include "stored/unit_browser.h"
#include "stored/unit_statistics.h"
#include "tables/test_table.h"

namespace {

// Report rows per unit: Fill writes steps 1 to 40, and HasTheRightCounts expects units times 40
// REPORT rows, e.g. 100 000 units give 4 000 000 rows.
constexpr int kSteps = 40;
// The unit the bench saves during the backup: not one of the generated ones.
constexpr const char* kSavedDuringBackup = "BENCH-SAVE";

// A file of `units` units made over `days` days.
struct History {
  int units;
  int days;
  const char* name;
  double all_dates_target_ms;  // 0: printed without a target
};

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

// Both counts leave out BENCH-SAVE, the unit Measure saves during the backup, so a file reused
// after a run still matches; false when the file is missing, will not open or has other counts,
// and Measure then makes it again.
bool HasTheRightCounts(const QString& path, const History& h) {
  if (!QFileInfo::exists(path)) return false;
  sqlite3* db = OpenRaw(path);
  sqlite3_stmt* count = nullptr;
  bool right = db != nullptr &&
               sqlite3_prepare_v2(db,
                                  "SELECT (SELECT count(*) FROM SNs WHERE SN <> 'BENCH-SAVE'), "
                                  "(SELECT count(*) FROM REPORT WHERE SN <> 'BENCH-SAVE')",
                                  -1, &count, nullptr) == SQLITE_OK &&
               sqlite3_step(count) == SQLITE_ROW && sqlite3_column_int64(count, 0) == h.units &&
               sqlite3_column_int64(count, 1) == qint64{h.units} * kSteps;
  sqlite3_finalize(count);
  sqlite3_close(db);
  return right;
}

void BindText(sqlite3_stmt* s, int index, const char* text) {
  // SQLITE_TRANSIENT makes SQLite copy the text when it is bound, so the serial and cell buffers
  // can be overwritten for the next row.
  sqlite3_bind_text(s, index, text, -1, SQLITE_TRANSIENT);
}

// Units in the order a station makes them: dates rising over the years, the three supply
// models interleaved (so serial-number order is not row order).
bool Fill(sqlite3* db, const History& h) {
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
  // A fixed seed makes every generated file hold the same units, dates and readings.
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
  // Each model numbers its own units from 000001; since the model of each unit is picked at
  // random, serial order differs from row order.
  int next_serial[3] = {1, 1, 1};
  bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  for (int i = 0; ok && i < h.units; ++i) {
    const int m = pick(3);
    const Model& model = models[m];
    char serial[32];
    std::snprintf(serial, sizeof serial, "KV%s-%06d", model.code, next_serial[m]++);
    // Dates rise evenly with the row: i times days over units, in integer division, so with 100
    // 000 units over 1096 days unit 50 000 falls on day 548, which is 2025-07-02.
    const QDate date = first.addDays(qint64{i} * h.days / h.units);
    const QByteArray p31 = date.toString(Qt::ISODate).toLatin1();
    // The second date equals the first, or one day later for about 20 % of units.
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
        // The minutes are rounded through float before they are bound.
        sqlite3_bind_double(unit, 12 + t, static_cast<float>(minutes[t]));
      }
    }
    sqlite3_bind_int(unit, 15, chance(0.07) ? 2 : 1);
    ok = sqlite3_step(unit) == SQLITE_DONE;
    // Reset lets the same statement run again for the next unit; every parameter is bound anew
    // each time.
    sqlite3_reset(unit);

    for (int step = 1; ok && step <= kSteps; ++step) {
      // Set points rise linearly to the model's maximum, e.g. for 1105 step 10 gives 10 V and 1.25
      // A; the two readings per quantity are jittered by up to 0.02 V or 0.004 A.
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
    // Commits every 5000 units (200 000 report rows) and opens the next transaction in the same
    // exec, which keeps each transaction bounded.
    if (ok && i % 5000 == 4999) {
      ok = sqlite3_exec(db, "COMMIT; BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
  }
  // The last commit covers the final partial batch; any failed step stops both loops through ok,
  // and the engine's message is printed.
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) std::fprintf(stderr, "records_bench: filling failed: %s\n", sqlite3_errmsg(db));
  sqlite3_finalize(unit);
  sqlite3_finalize(row);
  return ok;
}

// The station makes the schema; the rows go in with the engine directly, in large
// transactions without a journal (a half-made file never gets the final name).
bool Generate(const QString& path, const History& h) {
  // The file is built under a .part name and renamed only after a full fill, so the real name
  // never holds a half-made file that HasTheRightCounts could reuse.
  const QString part = path + QStringLiteral(".part");
  QFile::remove(part);
  QFile::remove(path);
  {
    // The block closes the station's Records once the schema exists, before the raw handle opens
    // the file.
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
                  Fill(db, h);
  sqlite3_close(db);
  return ok && QFile::rename(part, path);
}

// One untimed warm-up, then 7 timed runs; the median is the fourth of the sorted times, and any
// failed run gives -1, which Measure checks.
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

// Resident size of this process, in MiB.
double ResidentMiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1.0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    // VmRSS is in kB, so 153600 kB gives 150 MiB; -1 when the file cannot be read or has no such
    // line.
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
  }
  return -1.0;
}

double MsSince(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) * 1e-6; }

// Runs this program again with `arguments`, its output passed on; true when it succeeded.
bool RunSelf(const QStringList& arguments) {
  QProcess child;
  // The child's output and errors appear in this process's output; waitForFinished(-1) waits with
  // no time limit.
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  child.start(QCoreApplication::applicationFilePath(), arguments);
  return child.waitForFinished(-1) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

bool Measure(const History& h, const QString& path) {
  // The file is made only when it is missing or its counts are wrong, and its counts are checked
  // again after the child has made it.
  if (!HasTheRightCounts(path, h)) {
    std::printf("records_bench: making %s (%d units) ...\n", qPrintable(path), h.units);
    std::fflush(stdout);
    QElapsedTimer made;
    made.start();
    // Made by a process of its own: making it leaves this one's memory untouched.
    if (!RunSelf({QStringLiteral("--make"), QLatin1String(h.name)}) || !HasTheRightCounts(path, h)) return false;
    std::printf("  made in %.1f s\n", static_cast<double>(made.elapsed()) / 1000.0);
  }
  std::fflush(stdout);

  // Start-up as the station makes it: the file opened as it is, the check and the backup
  // handed to a thread; the window is ready then.
  cal::GuiEventPump pump;
  cal::RunFlags flags;
  cal::Waiter waiter(pump, flags, [] { std::exit(1); });
  QTemporaryDir backups;
  cal::Records db;
  cal::RecordsUpkeep upkeep(pump.NewRunner(), waiter);
  // Every write passes through upkeep.AwaitCheck first; the messages it would give are dropped
  // here.
  db.file.set_write_gate([&] { return upkeep.AwaitCheck([](const QString&) {}); });
  QElapsedTimer started;
  started.start();
  QString why;
  // Check::kLater opens the file without its check; upkeep.Start hands the check and a backup
  // dated 2026-12-12 to its thread, and ready_ms is taken right after.
  if (!db.OpenOrCreate(path, QLatin1String(cal::RecordsFile::kPassword), {}, cal::RecordsFile::Check::kLater) ||
      !upkeep.Start(db.file, QLatin1String(cal::RecordsFile::kPassword), backups.path(), QDate(2026, 12, 12), {}, &why)) {
    std::fprintf(stderr, "records_bench: %s%s\n", qPrintable(db.file.error()), qPrintable(why));
    return false;
  }
  const double ready_ms = MsSince(started);
  // The operator opens "SNs" and "Report" at once: both read while the check runs.
  cal::UnitBrowser browser(db.queries);
  cal::UnitStatistics statistics(db.queries, [] { return QDate(2026, 12, 12); }, [](const QString&) {});
  QElapsedTimer opened;
  opened.start();
  // The list is filled at once, while the check may still run.
  const bool listed_at_start = browser.FillSerialList();
  const double sns_at_start_ms = MsSince(opened);
  statistics.Show(true);
  // The Report time is the time since opened less the part that SNs took.
  const double report_at_start_ms = MsSince(opened) - sns_at_start_ms;
  // Sampled right after both windows opened, and compared with the 150 MiB target.
  const double resident_after = ResidentMiB();
  // Waits up to 3600 s for the check to end; check_s counts from the start, so it includes
  // ready_ms.
  waiter.WaitFor([&] { return upkeep.phase() != cal::RecordsUpkeep::Phase::kChecking; }, waiter.Now(), 3600.0f);
  const double check_s = MsSince(started) / 1000.0;
  // A save during the backup: it lands at once.
  waiter.Delay(0.5f);
  std::vector<cal::RecordsQueries::ReportRow> rows;
  for (int step = 1; step <= kSteps; ++step) rows.push_back({QString::number(step), QStringLiteral("1.0"), {}, {}, {}, {}, {}});
  QElapsedTimer saving;
  saving.start();
  const bool saved_during_backup = upkeep.phase() == cal::RecordsUpkeep::Phase::kBackingUp;
  const bool saved = db.units.SaveUnitReport({QLatin1String(kSavedDuringBackup), {}, {}, {}, {}, {}, {}, QDate(2026, 12, 12)},
                                             true, rows);
  const double save_ms = MsSince(saving);
  waiter.WaitFor([&] { return upkeep.phase() == cal::RecordsUpkeep::Phase::kDone; }, waiter.Now(), 3600.0f);
  // The backup time is what follows the check, e.g. a check ending at 12 s and Done at 30 s give
  // 18 s, including the delay and the save.
  const double backup_s = MsSince(started) / 1000.0 - check_s;
  const QString backup = cal::RecordsBackups(backups.path()).Newest();
  // Each of these must hold, including a newest backup file in the folder, before anything is
  // timed.
  if (!listed_at_start || !saved || upkeep.phase() != cal::RecordsUpkeep::Phase::kDone || backup.isEmpty()) {
    std::fprintf(stderr, "records_bench: %s\n", qPrintable(db.file.error()));
    return false;
  }

  // The browser's first page, a number typed that few contain, and a unit loaded into the
  // window's tables.
  int listed = 0;
  const double list_ms = MedianMs([&] {
    if (!browser.FillSerialList()) return false;
    listed = browser.serial_list().rowCount();
    return true;
  });
  int matched = 0;
  const double match_ms = MedianMs([&] {
    if (!browser.MatchSerials(QStringLiteral("99999"))) return false;
    matched = browser.matches().rowCount();
    return true;
  });
  QString middle;
  // Loads pages until about half the units are in the list, or until no more can be fetched; the
  // last serial loaded is the unit timed below.
  for (int page = 0; page < h.units / 2 / cal::SerialListModel::kPage && browser.serial_list().canFetchMore({}); ++page) {
    browser.serial_list().fetchMore({});
  }
  middle = browser.serial_list().loaded().value(browser.serial_list().rowCount() - 1);
  size_t unit_rows = 0;
  cal::TestTable volts(cal::TestTable::Kind::kVoltage);
  cal::TestTable amps(cal::TestTable::Kind::kCurrent);
  const double unit_ms = MedianMs([&] {
    const auto unit = browser.Load(middle);
    // A unit or row that does not come back fails the run, so unit_ms becomes -1.
    if (!unit || !unit->row) return false;
    volts.ShowStored(cal::UnitBrowser::TableRows(unit->report, cal::TestTable::Kind::kVoltage), {-0.1f, 0.2f});
    amps.ShowStored(cal::UnitBrowser::TableRows(unit->report, cal::TestTable::Kind::kCurrent), {-0.01f, 0.02f});
    unit_rows = unit->report.size();
    return true;
  });
  size_t month_rows = 0;
  const double month_ms = MedianMs([&] {
    // One month, June 2025; the next query's range 2000 to 2099 takes in every generated date.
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
  // The CSV is timed over every statistics row of all dates.
  statistics.model().SetRows(all);
  qsizetype csv_bytes = 0;
  const double csv_ms = MedianMs([&] {
    csv_bytes = statistics.Csv().size();
    // An empty CSV counts as a failed run.
    return csv_bytes > 0;
  });
  if (list_ms < 0 || match_ms < 0 || unit_ms < 0 || month_ms < 0 || all_ms < 0 || csv_ms < 0) {
    std::fprintf(stderr, "records_bench: %s\n", qPrintable(db.file.error()));
    return false;
  }

  auto verdict = [](double value, double target) { return value < target ? "ok" : "OVER"; };
  std::printf("records_bench: %d units over %d days, %lld report rows, file %.1f MiB; median of 7 after a warm-up\n",
              h.units, h.days, static_cast<long long>(h.units) * kSteps,
              static_cast<double>(QFileInfo(path).size()) / (1024.0 * 1024.0));
  std::printf("  start to ready (file opened, check handed over) %8.1f ms (target < 1000 ms): %s\n", ready_ms,
              verdict(ready_ms, 1000));
  std::printf("  \"SNs\" and \"Report\" opened during the check      %8.1f ms + %.1f ms\n", sns_at_start_ms,
              report_at_start_ms);
  std::printf("  the whole check (in the background)              %8.1f s\n", check_s);
  std::printf("  the day's backup (%.1f MiB, in the background)   %8.1f s\n",
              static_cast<double>(QFileInfo(backup).size()) / (1024.0 * 1024.0), backup_s);
  std::printf("  a unit saved %s the backup                    %8.1f ms\n", saved_during_backup ? "during" : "after ",
              save_ms);
  std::printf("  the list's first page (%d serials)              %8.1f ms (target < 100 ms): %s\n", listed, list_ms,
              verdict(list_ms, 100));
  std::printf("  the numbers containing \"99999\" (%d)              %8.1f ms\n", matched, match_ms);
  std::printf("  loading one unit (%zu report rows)               %8.1f ms (target < 20 ms): %s\n", unit_rows, unit_ms,
              verdict(unit_ms, 20));
  std::printf("  statistics for one month (%zu units)            %8.1f ms (target < 50 ms): %s\n", month_rows, month_ms,
              verdict(month_ms, 50));
  if (h.all_dates_target_ms > 0) {
    std::printf("  statistics for all dates (%zu units)          %8.1f ms (target < %.0f ms): %s\n", all.size(), all_ms,
                h.all_dates_target_ms, verdict(all_ms, h.all_dates_target_ms));
  } else {
    std::printf("  statistics for all dates (%zu units)          %8.1f ms\n", all.size(), all_ms);
  }
  std::printf("  all statistics rows as CSV (%lld bytes)      %8.1f ms\n", static_cast<long long>(csv_bytes), csv_ms);
  std::printf("  resident size after \"SNs\" and \"Report\"          %8.1f MiB (target < 150 MiB): %s\n", resident_after,
              verdict(resident_after, 150));
  std::fflush(stdout);
  // Passes only when every target is met; the all-dates target is left out when it is 0, as for
  // the 500 000-unit history.
  return ready_ms < 1000 && list_ms < 100 && unit_ms < 20 && month_ms < 50 &&
         (h.all_dates_target_ms <= 0 || all_ms < h.all_dates_target_ms) && resident_after < 150;
}

}  // namespace

// Each history is measured by a process of its own, which measures only it: "records_bench"
// runs "records_bench NAME" for each; "records_bench --make NAME" only makes its file.
int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  const QDir dir(QStringLiteral(RECORDS_BENCH_DIR));
  const QStringList args = app.arguments().mid(1);
  const bool make = args.value(0) == u"--make";
  const QString named = make ? args.value(1) : args.value(0);
  bool met = true;
  // Two histories: 100 000 units over 1096 days with a 300 ms all-dates target, and 500 000 units
  // over 3652 days without one.
  for (const History& h : {History{100000, 1096, "records_100k.dt", 300}, History{500000, 3652, "records_500k.dt", 0}}) {
    const QString path = dir.filePath(QLatin1String(h.name));
    if (named.isEmpty()) {
      // RunSelf comes first in the expression, so each history runs in its own child even after an
      // earlier one failed.
      met = RunSelf({QLatin1String(h.name)}) && met;
    } else if (named == QLatin1String(h.name)) {
      // A name given with --make only generates that file; a name with no --make only measures it;
      // a name that matches neither history leaves met true.
      met = make ? Generate(path, h) : Measure(h, path);
    }
  }
  return met ? 0 : 1;
}
