// kvr-line-view over the central bench's ten years of a line, as its own process reading
// through the reader login: each page's whole request as a client sees it (Line now, a
// month's yield, a model's test points for a month, a meter's year of recall); a meter's
// year of recall as CSV, and one meter's 500 000 events, streamed with the view's resident
// size; fifty browsers on Line now every 2 s for a minute and the view's CPU for them.
#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/postgres_server.h"
#include "ten_year_line.h"
#include "web/line_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

const char* Verdict(double value, double target) { return value < target ? "ok" : "OVER"; }

// The view's pid: the process whose command line names the fixture's folder (its config).
QString ViewPid(const QString& folder) {
  const QByteArray mark = folder.toUtf8();
  for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (pid.toLongLong() > 0 && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(mark)) return pid;
  }
  return {};
}

// The view's CPU seconds so far (0 once it is gone).
double ViewCpu(const QString& pid) {
  const std::optional<cal::bench::ProcessCpu> cpu = cal::bench::ReadProcessCpu(pid);
  return cpu ? cpu->seconds : 0.0;
}

long RssKb(const QString& pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  }
  return -1;
}

bool Failed(const std::string& path, const httplib::Result& res) {
  if (res && res->status == 200) return false;
  std::printf("line_view_bench: GET %s: %s %s\n", path.c_str(),
              res ? std::to_string(res->status).c_str() : httplib::to_string(res.error()).c_str(),
              res ? res->body.substr(0, 300).c_str() : "");
  return true;
}

// The median of 5 whole requests after a warm-up, in ms; -1 when one failed.
double MedianMs(int port, const std::string& path) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(60);
  std::vector<double> times;
  for (int i = 0; i < 6; ++i) {
    const auto start = Clock::now();
    const auto res = cli.Get(path);
    const double ms = Ms(Clock::now() - start);
    if (Failed(path, res)) return -1;
    if (i > 0) times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  return times[2];
}

struct Stream {
  double seconds = 0;
  long rows = -1;  // lines after the header
  bool incomplete = false;
  long rss_before = 0, rss_peak = 0, rss_after = 0;  // the view's, kB
};

// A CSV read to its last byte while the view's resident size is sampled.
Stream StreamCsv(int port, const std::string& path, const QString& pid) {
  Stream s;
  s.rss_before = RssKb(pid);
  std::atomic<bool> streaming{true};
  std::atomic<long> peak{s.rss_before};
  std::thread sampler([&] {
    while (streaming) {
      peak = std::max(peak.load(), RssKb(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(60);
  long lines = 0;
  std::string head;  // the current line's first bytes
  const auto start = Clock::now();
  const auto res = cli.Get(path, [&](const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (data[i] != '\n') {
        if (head.size() < 12) head += data[i];
        continue;
      }
      ++lines;
      s.incomplete = s.incomplete || head.starts_with("# INCOMPLETE");
      head.clear();
    }
    return true;
  });
  s.seconds = Ms(Clock::now() - start) / 1000;
  streaming = false;
  sampler.join();
  s.rss_peak = peak;
  s.rss_after = RssKb(pid);
  if (!head.empty()) ++lines;  // a last line without its end
  s.incomplete = s.incomplete || head.starts_with("# INCOMPLETE");
  if (!Failed(path, res)) s.rows = lines - 1;
  return s;
}

struct Load {
  int requests = 0, errors = 0;
  double median_ms = 0, slowest_ms = 0, cpu_share = 0;
};

// `clients` browsers, each its own connection and thread, GET `path` every `every` for
// `span`, their starts spread over one period; the view's CPU as a share of one core.
Load LoadPage(int port, const std::string& path, const QString& pid, int clients, std::chrono::seconds every,
              std::chrono::seconds span) {
  std::mutex mutex;
  std::vector<double> times;
  Load load;
  const double cpu0 = ViewCpu(pid);
  const auto begin = Clock::now();
  const auto end = begin + span;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_read_timeout(30);
      std::vector<double> mine;
      int errors = 0;
      for (auto next = begin + std::chrono::duration_cast<Clock::duration>(every) * c / clients; next < end;
           next += every) {
        std::this_thread::sleep_until(next);
        const auto start = Clock::now();
        const auto res = cli.Get(path);
        mine.push_back(Ms(Clock::now() - start));
        errors += res && res->status == 200 ? 0 : 1;
      }
      const std::lock_guard lock(mutex);
      times.insert(times.end(), mine.begin(), mine.end());
      load.errors += errors;
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = Ms(Clock::now() - begin) / 1000;
  load.cpu_share = 100.0 * (ViewCpu(pid) - cpu0) / seconds;
  load.requests = static_cast<int>(times.size());
  if (!times.empty()) {
    std::sort(times.begin(), times.end());
    load.median_ms = times[times.size() / 2];
    load.slowest_ms = times.back();
  }
  return load;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  cal::test::PostgresServer server;
  if (!server.unavailable().isEmpty()) {
    std::printf("line_view_bench: skipped: %s\n", qPrintable(server.unavailable()));
    return 0;
  }
  if (!server.CreateDatabase(QStringLiteral("line"))) {
    std::printf("line_view_bench: the database could not be made\n");
    return 1;
  }
  QString error;
  if (!cal::bench::MakeTenYearLine(server, "line_view_bench", error)) {
    std::printf("line_view_bench: %s\n", qPrintable(error));
    return 1;
  }
  // One meter's 500 000 events for the long CSV: every station's 2025 events moved to one
  // meter (events are append-only but to the owner in replica mode). MY-st-3-2024 keeps its
  // year of about 50 000. Ten stations' heartbeats for Line now.
  const auto adding = Clock::now();
  const QStringList added = server.Query(
      QStringLiteral("line"),
      QStringLiteral(
          "SET session_replication_role = replica; "
          "UPDATE calibration_events SET meter_serial = 'MY-line-2025' "
          "WHERE test_date BETWEEN '2025-01-01' AND '2025-12-31'; "
          "INSERT INTO station_status (station, host, version, state, detail, serial, stage, progress, last_unit, "
          "last_verdict, backlog, parked, refs, records, updated_at) "
          "SELECT 'st-' || i, 'host-' || i, '0.1.0', (ARRAY['idle', 'stage', 'result', 'stopped'])[i % 4 + 1], NULL, "
          "CASE WHEN i % 4 = 1 THEN 'KV1011-' || i END, CASE WHEN i % 4 = 1 THEN 3 END, "
          "CASE WHEN i % 4 = 1 THEN 0.4 END, 'KV1010-000000' || i, CASE WHEN i % 3 = 0 THEN 'FAIL' ELSE 'PASS' END, "
          "i % 3, 0, jsonb_build_array(jsonb_build_object('kind', 'meter', 'id', 'MY-st-' || i || '-2026', 'due', "
          "'2026-12-31'), jsonb_build_object('kind', 'shunt', 'id', 'SH-st-' || i || '-2026', 'due', '2026-12-31')), "
          "'checked', now() FROM generate_series(0, 9) i"));
  const QStringList vacuumed = server.Query(QStringLiteral("line"), QStringLiteral("VACUUM ANALYZE"));
  if (!added.isEmpty() || !vacuumed.isEmpty()) {
    std::printf("line_view_bench: %s %s\n", qPrintable(added.join(u' ')), qPrintable(vacuumed.join(u' ')));
    return 1;
  }
  std::printf("  %s events given to meter MY-line-2025, ten stations' heartbeats: %.1f s\n",
              qPrintable(server.Query(QStringLiteral("line"),
                                      QStringLiteral("SELECT count(*) FROM calibration_events "
                                                     "WHERE meter_serial = 'MY-line-2025'"))
                             .value(0)),
              Ms(Clock::now() - adding) / 1000);
  std::fflush(stdout);

  if (!cal::test::MadeUpLine::AddReader(server, error)) {
    std::printf("line_view_bench: %s\n", qPrintable(error));
    return 1;
  }
  cal::test::LineViewProcess view(server);
  const QString pid = ViewPid(view.folder());
  if (!view.error().isEmpty() || pid.isEmpty()) {
    std::printf("line_view_bench: %s\n", view.error().isEmpty() ? "the view's process was not found" : qPrintable(view.error()));
    return 1;
  }
  const int port = view.port();

  struct Page {
    const char* what;
    std::string path;
    double target_ms;
  };
  const Page pages[] = {
      {"Line now", "/", 50},
      {"March 2026's yield by day", "/yield?from=2026-03-01&to=2026-03-31&by=day", 200},
      {"KVR-1105's test points for March 2026", "/points?model=KVR-1105&from=2026-03-01&to=2026-03-31", 500},
      {"meter MY-st-3-2024's recall over 2024, first page", "/recall?meter=MY-st-3-2024&from=2024-01-01&to=2024-12-31",
       100},
  };
  bool ok = true;
  for (const Page& page : pages) {
    const double ms = MedianMs(port, page.path);
    if (ms < 0) return 1;
    std::printf("  %s: %.1f ms (target < %.0f ms): %s\n", page.what, ms, page.target_ms, Verdict(ms, page.target_ms));
    ok = ok && ms < page.target_ms;
  }
  std::fflush(stdout);

  long year_peak = 0;
  struct Recall {
    const char* meter;
    const char* year;
  };
  for (const Recall& r : {Recall{"MY-st-3-2024", "2024"}, Recall{"MY-line-2025", "2025"}}) {
    const Stream s = StreamCsv(
        port, QStringLiteral("/recall.csv?meter=%1&from=%2-01-01&to=%2-12-31").arg(r.meter, r.year).toStdString(), pid);
    if (s.rows < 0) return 1;
    std::printf("  recall CSV of meter %s over %s: %ld rows%s in %.2f s (target < 10 s): %s; the view's resident size "
                "%ld kB before, %ld kB at most during, %ld kB after\n",
                r.meter, r.year, s.rows, s.incomplete ? " (INCOMPLETE)" : "", s.seconds, Verdict(s.seconds, 10),
                s.rss_before, s.rss_peak, s.rss_after);
    std::fflush(stdout);
    ok = ok && s.seconds < 10 && !s.incomplete;
    if (year_peak == 0) {
      year_peak = s.rss_peak;
    } else {
      std::printf("  the 500 000-row stream's peak %+ld kB against the 50 000-row one's\n", s.rss_peak - year_peak);
    }
  }

  constexpr int kClients = 50;
  const Load load = LoadPage(port, "/", pid, kClients, std::chrono::seconds(2), std::chrono::seconds(60));
  std::printf("  %d browsers on Line now every 2 s for 60 s: %d requests, %d errors, median %.1f ms, slowest %.1f ms; "
              "the view's CPU %.1f %% of a core (target < 100 %%): %s\n",
              kClients, load.requests, load.errors, load.median_ms, load.slowest_ms, load.cpu_share,
              Verdict(load.cpu_share, 100));
  std::printf("  (medians of 5 after a warm-up; times of the whole request at the client)\n");
  ok = ok && load.errors == 0 && load.cpu_share < 100;
  return ok ? 0 : 1;
}
