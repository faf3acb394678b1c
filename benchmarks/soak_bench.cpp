// A week of a line station on virtual time: 1 000 KVR-1105 units in a row through one
// station (tests/support/soak_line.h: good and bad units, every one printed, browsing and
// reprints, the EEPROM editor, the statistics, the line's PostgreSQL server stopped and
// killed and back). Every 100 units it prints what the process holds; at the end each
// figure's ratio of unit 1000 to the first hundred once every activity has run (after the
// line's first midnight), which must stay within 5 %, and whether every
// unit's records (here and on the server) and PDF are there. `soak_bench <units>` runs fewer.
#include <malloc.h>
#include <sqlcipher/sqlite3.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRegularExpression>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "support/soak_line.h"

namespace {

constexpr int kPeriod = 100;
constexpr double kAllowance = 0.05;

struct Figure {
  const char* name;
  double base;
  double last;
};

// Equal counts pass (0 and 0 too); otherwise within the allowance of the first.
bool Within(const Figure& f) {
  if (f.last == f.base) return true;
  return f.base > 0 && std::fabs(f.last / f.base - 1.0) <= kAllowance;
}


// The heap in use over every thread's arena (malloc_info's totals after its heaps): what the
// arenas hold from the system and the large mapped blocks, less their free chunks.
long long HeapInUseKb() {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (out == nullptr) return -1;
  const bool written = malloc_info(0, out) == 0;
  std::fclose(out);
  const QString info = QString::fromLatin1(text, static_cast<qsizetype>(size));
  std::free(text);
  if (!written) return -1;
  const QString totals = info.mid(info.lastIndexOf(QStringLiteral("</heap>")));
  auto field = [&](const char* pattern) {
    const QRegularExpressionMatch m = QRegularExpression(QLatin1String(pattern)).match(totals);
    return m.hasMatch() ? m.captured(1).toLongLong() : 0LL;
  };
  const long long in_use = field(R"re(<system type="current" size="(\d+)")re") + field(R"re(<total type="mmap" count="\d+" size="(\d+)")re") -
                           field(R"re(<total type="fast" count="\d+" size="(\d+)")re") -
                           field(R"re(<total type="rest" count="\d+" size="(\d+)")re");
  return in_use / 1024;
}

void Print(int unit, const cal::test::Holdings& h, const QDateTime& wall, double seconds) {
  // Resident memory in anonymous pages and in mapped files (libraries, fonts), the heap in
  // use and SQLite's share of it (its page cache fills up to its limit as the records file
  // grows).
  std::printf("  after unit %4d (%s virtual, %6.1f s): resident %lld kB (anonymous %lld, files %lld; heap in use %lld, SQLite %lld), "
              "descriptors %d (records %d), server connections %d, timers %d (QTimers %d), QObjects %d\n",
              unit, qPrintable(wall.toString(QStringLiteral("ddd yyyy-MM-dd HH:mm"))), seconds,
              static_cast<long long>(h.rss_kb), cal::test::StatusKb("RssAnon:"), cal::test::StatusKb("RssFile:"), HeapInUseKb(),
              static_cast<long long>(sqlite3_memory_used() / 1024), h.descriptors, h.records_handles,
              h.server_connections, h.objects.timers, h.objects.qtimers, h.objects.objects);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
  // The reports are drawn with the window system's fonts, without a window.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const int units = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (units < 2 * kPeriod) {
    std::printf("soak_bench: at least %d units\n", 2 * kPeriod);
    return 1;
  }
  cal::test::SoakLine line(kPeriod);
  bool missing = false;
  const QString why = line.Start(&missing);
  if (!why.isEmpty()) {
    std::printf("soak_bench: %s: %s\n", missing ? "skipped" : "failed", qPrintable(why));
    return missing ? 0 : 1;
  }
  std::printf("soak_bench: %d KVR-1105 units on one station, every 7th bad, every 11th as found, each printed; "
              "every 5th a browse (the line's every 10th, reprints), every 9th the EEPROM editor; the line's "
              "server stopped and killed every %d units\n",
              units, kPeriod);
  QElapsedTimer clock;
  clock.start();
  cal::test::Holdings first;
  cal::test::Holdings last;
  int last_unit = 0;
  // What unit 1000 is held against: unit 100, or the first hundred after the line's first
  // midnight (the day's trace and log are compressed then), once every activity has run.
  int first_unit = 0;
  const QDate first_day = line.Wall().date();
  for (int n = 1; n <= units; ++n) {
    const QString problem = line.RunUnit(n);
    if (!problem.isEmpty()) {
      std::printf("soak_bench: %s\n", qPrintable(problem));
      return 1;
    }
    if (n % kPeriod != 0) continue;
    last = line.Measure();
    last_unit = n;
    if (first_unit == 0 && line.Wall().date() > first_day) {
      first = last;
      first_unit = n;
    }
    Print(n, last, line.Wall(), static_cast<double>(clock.elapsed()) / 1000.0);
  }

  const Figure figures[] = {
      {"resident", static_cast<double>(first.rss_kb), static_cast<double>(last.rss_kb)},
      {"descriptors", static_cast<double>(first.descriptors), static_cast<double>(last.descriptors)},
      {"records connections", static_cast<double>(first.records_handles), static_cast<double>(last.records_handles)},
      {"server connections", static_cast<double>(first.server_connections), static_cast<double>(last.server_connections)},
      {"timers", static_cast<double>(first.objects.timers), static_cast<double>(last.objects.timers)},
      {"QTimers", static_cast<double>(first.objects.qtimers), static_cast<double>(last.objects.qtimers)},
      {"QObjects", static_cast<double>(first.objects.objects), static_cast<double>(last.objects.objects)},
  };
  bool ok = true;
  std::printf("  unit %d / unit %d (within %.0f %%):", last_unit, first_unit, kAllowance * 100);
  for (const Figure& f : figures) {
    const bool within = Within(f);
    ok = ok && within;
    if (f.base > 0) {
      std::printf(" %s %.3f%s,", f.name, f.last / f.base, within ? "" : " OVER");
    } else {
      std::printf(" %s %g -> %g%s,", f.name, f.base, f.last, within ? "" : " OVER");
    }
  }
  std::printf("\n");
  // A difference in objects says what it is.
  if (first.objects.kinds != last.objects.kinds) {
    QStringList gone = first.objects.kinds;
    QStringList added;
    for (const QString& kind : last.objects.kinds) {
      if (!gone.removeOne(kind)) added << kind;
    }
    std::printf("  objects since unit %d: + %s; - %s\n", first_unit, qPrintable(added.join(u", ")), qPrintable(gone.join(u", ")));
  }
  const QStringList gaps = line.Missing();
  std::printf("  records: %lld units, each with its row and %d report rows here and on the line's server, and "
              "its PDF; %d reprints, %d EEPROM writes, %d outages of the server: %s\n",
              static_cast<long long>(line.serials.size()), cal::test::SoakLine::kSteps, line.reprints,
              line.eeprom_writes, line.outages, gaps.isEmpty() ? "all there" : qPrintable(gaps.join(u"; ")));
  for (const QString& message : line.unexpected) std::printf("  unexpected message %s\n", qPrintable(message));
  return ok && gaps.isEmpty() && line.unexpected.isEmpty() ? 0 : 1;
}
