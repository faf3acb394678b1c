#pragma once

#include <dirent.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "support/bench_station.h"
#include "support/postgres_server.h"
#include "support/station_peer.h"

// QtCore's hook table (qhooks_p.h, the one debuggers and GammaRay use): exported, but its
// header is private.
QT_BEGIN_NAMESPACE
extern Q_CORE_EXPORT quintptr qtHookData[];
QT_END_NAMESPACE

namespace cal::test {

// Every QObject made while it lives, on any thread, through QtCore's object hooks: how
// many are alive, how many of them are QTimers, and how many timers those on this thread
// hold with its event dispatcher (QTimers and QObject::startTimer alike). One at a time.
class QObjectCensus {
 public:
  struct Count {
    int objects = 0;
    int qtimers = 0;
    int timers = 0;
    QStringList kinds;  // class names, sorted; another thread's marked with '@'
  };

  QObjectCensus() {
    const std::lock_guard<std::mutex> lock(mutex());
    live() = std::make_unique<std::unordered_set<QObject*>>();
    previous_add() = qtHookData[kAdd];
    previous_remove() = qtHookData[kRemove];
    qtHookData[kAdd] = reinterpret_cast<quintptr>(&Added);
    qtHookData[kRemove] = reinterpret_cast<quintptr>(&Removed);
  }
  ~QObjectCensus() {
    const std::lock_guard<std::mutex> lock(mutex());
    qtHookData[kAdd] = previous_add();
    qtHookData[kRemove] = previous_remove();
    live().reset();
  }
  QObjectCensus(const QObjectCensus&) = delete;
  QObjectCensus& operator=(const QObjectCensus&) = delete;

  // The timers of `parent`'s children run by their own clock (the heartbeat's spacing and
  // keep-alive): they are counted as objects, not as timers.
  void IgnoreTimersOf(const QObject* parent) { timers_ignored_of_ = parent; }

  Count Take() const {
    const std::lock_guard<std::mutex> lock(mutex());
    Count count;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    for (QObject* object : *live()) {
      ++count.objects;
      // Another thread's objects are only counted and named: their dispatcher is not ours
      // to ask.
      const bool ours = object->thread() == QThread::currentThread();
      count.kinds << (ours ? QString() : QStringLiteral("@")) + QLatin1String(object->metaObject()->className());
      if (!ours || (timers_ignored_of_ != nullptr && object->parent() == timers_ignored_of_)) continue;
      count.qtimers += qobject_cast<QTimer*>(object) != nullptr;
      if (dispatcher != nullptr) count.timers += static_cast<int>(dispatcher->registeredTimers(object).size());
    }
    count.kinds.sort();
    return count;
  }

 private:
  const QObject* timers_ignored_of_ = nullptr;
  static constexpr int kAdd = 3;     // QHooks::AddQObject
  static constexpr int kRemove = 4;  // QHooks::RemoveQObject
  using Hook = void (*)(QObject*);

  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::unique_ptr<std::unordered_set<QObject*>>& live() {
    static std::unique_ptr<std::unordered_set<QObject*>> objects;
    return objects;
  }
  static quintptr& previous_add() {
    static quintptr hook = 0;
    return hook;
  }
  static quintptr& previous_remove() {
    static quintptr hook = 0;
    return hook;
  }
  static void Added(QObject* object) {
    {
      const std::lock_guard<std::mutex> lock(mutex());
      if (live()) live()->insert(object);
    }
    if (previous_add() != 0) reinterpret_cast<Hook>(previous_add())(object);
  }
  static void Removed(QObject* object) {
    {
      const std::lock_guard<std::mutex> lock(mutex());
      if (live()) live()->erase(object);
    }
    if (previous_remove() != 0) reinterpret_cast<Hook>(previous_remove())(object);
  }
};

// What this process holds that a long run could leak.
struct Holdings {
  qint64 rss_kb = -1;          // VmRSS of /proc/self/status
  int descriptors = 0;         // open descriptors (/proc/self/fd)
  int records_handles = 0;     // of them, those on a *.dt file: the records' SQLite connections
  int server_connections = -1;  // backends on the line's database (pg_stat_activity) ...
  int status_connections = -1;  // ... and of them the heartbeat's, which a server away drops for a while
  QObjectCensus::Count objects;
};

// A kB field of /proc/self/status ("VmRSS:", "RssAnon:", …).
inline qint64 StatusKb(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(field)) return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ').value(0).toLongLong();
  }
  return -1;
}

// Open descriptors, and those on a records file; the listing's own descriptor left out.
inline void CountDescriptors(Holdings& h) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.' || atoi(entry->d_name) == own) continue;
    ++h.descriptors;
    char target[4096];
    const ssize_t n = readlink((QByteArray("/proc/self/fd/") + entry->d_name).constData(), target, sizeof target - 1);
    if (n > 3 && std::memcmp(target + n - 3, ".dt", 3) == 0) ++h.records_handles;
  }
  closedir(dir);
}

// Made before the station, so it counts what the station makes.
struct WithCensus {
  QObjectCensus census;
};

// A line station's working week on the simulated bench: one station core runs unit after
// unit, good and bad, each printed, its records going to the line's server. Between units
// the operator browses stored units (this station's and the line's) and reprints some, opens
// the EEPROM editor, looks at the statistics; the line's server is stopped, later killed as
// a crash would, and comes back each time. Every activity runs within the first `period`
// units and again in each period after, so two measurements a whole number of periods apart
// find the station in the same state: the line's server up and caught up, the browser's
// connection to it open.
class SoakLine : public WithCensus, public BenchStation {
 public:
  static constexpr int kModel = 1;  // KVR-1105
  static constexpr int kSteps = 40;
  static inline const QString kStationName = QStringLiteral("Soak-A");

  explicit SoakLine(int period) : BenchStation(kModel, Seed(1)), period_(period) {
    // The station's calendar and wall clock run on the bench's virtual time.
    station.SetClock([this] { return Wall(); });
    station.SetToday([this] { return Wall().date(); });
  }

  // The line's server and the station's start; empty, or why not. `missing` says the server
  // binaries are not installed.
  QString Start(bool* missing = nullptr) {
    server = std::make_unique<PostgresServer>();
    if (missing != nullptr) *missing = server->binaries_missing();
    if (!server->unavailable().isEmpty()) return server->unavailable();
    if (!server->CreateDatabase(QStringLiteral("line"))) return QStringLiteral("the line's database could not be made");
    WriteIni(QStringLiteral("CentralDB = %1\r\nStationName = %2\r\n")
                 .arg(server->ConnectionString(QStringLiteral("line")), kStationName)
                 .toUtf8());
    if (!station.Start()) return QStringLiteral("the station did not start: ") + ui.messages.join(u" / ");
    if (Core().central == nullptr) return QStringLiteral("no central records: ") + ui.messages.join(u" / ");
    census.IgnoreTimersOf(Core().heartbeat.get());
    Told(0, {});
    if (!AwaitDelivered()) return QStringLiteral("the line's server was not reached: ") + Core().central->StatusText();
    return {};
  }

  // Unit n (from 1) from the port to its kept report, then the next unit on the port and what
  // the operator and the line do before it; empty, or what went wrong.
  QString RunUnit(int n) {
    const QString serial = bench.supply().Serial();
    if (station.header().text(HeaderFields::kSerial) != serial) return Problem(n, "the unit on the port was not read");
    ui.results.clear();
    if (n % 9 == 4) {
      // The EEPROM editor before calibration: the memory read, written back whole (after its
      // backup) and read again.
      station.OnEepromToggled(true);
      if (!station.eeprom().read_is_current()) return Problem(n, "the EEPROM editor did not read the unit");
      station.eeprom().WriteAll();
      station.OnEepromToggled(false);
      ++eeprom_writes;
    }
    station.OnAsFoundToggled(AsFound(n));
    station.OnHeaderEdited(HeaderFields::kClientModel, QStringLiteral("PSU-7"));
    Calibrate();
    if (ui.results != QList<bool>{!Bad(n)}) return Problem(n, Bad(n) ? "a bad unit did not fail" : "a good unit did not pass");
    station.OnPrintClicked();
    if (!Core().report_printer.last_pdf().contains(u'/' + serial + u'_')) return Problem(n, "its report was not kept");
    serials << serial;
    Told(n, {});

    // The next unit on the bench, read at "Fulfill".
    bench.SetShorted(false);
    bench.supply().NewUnit(Seed(n + 1), Bad(n + 1));
    station.OnMainClicked();
    bench.ForgetTraffic();  // a week of frames would be the bench's growth, not the station's
    const QString between = Between(n);
    if (!between.isEmpty()) return between;
    // The operator's pause: the week's units spread over its days.
    pump.RunUntil(pump.Now() + kPauseSeconds);
    return {};
  }

  // Waits (on the sender's signals) until the line's server has every save; false when it
  // did not come within the tests' limit.
  bool AwaitDelivered() {
    CentralRecords& central = *Core().central;
    QSignalSpy changed(&central, &CentralRecords::StatusChanged);
    for (int retries = 0;;) {
      Settle();
      if (central.waiting() == 0 && !central.unreachable() && central.StatusText().contains(u"up to date (")) return true;
      if (changed.wait(30000)) continue;
      // A failure while the server was coming back waits a pause that grew meanwhile.
      if (!central.unreachable() || retries++ == 3) return false;
      central.RetryNow();
    }
  }

  // Lets the window's event loop run what is due: the sender's answers, deferred deletes.
  static void Settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }

  // The holdings with the line's server caught up and the window idle.
  Holdings Measure() {
    Holdings h;
    if (!AwaitDelivered()) return h;
    Settle();
    h.objects = census.Take();
    // The heartbeat's socket comes and goes with the server's outages (a beat that failed
    // connects again only at a later one): it is counted apart, the same before and after
    // the descriptors are.
    auto connections = [&] {
      return server->Query(QStringLiteral("postgres"),
                           QStringLiteral("SELECT count(*), count(*) FILTER (WHERE application_name LIKE '% (status)') "
                                          "FROM pg_stat_activity WHERE datname = 'line'"))
          .value(0, QStringLiteral("-1|-1"));
    };
    QString before;
    QString after;
    for (int tries = 0; tries < 5 && (before.isEmpty() || before != after); ++tries) {
      before = connections();
      h.descriptors = 0;
      h.records_handles = 0;
      CountDescriptors(h);
      after = connections();
    }
    h.status_connections = after.section(u'|', 1, 1).toInt();
    h.server_connections = after.section(u'|', 0, 0).toInt() - h.status_connections;
    h.descriptors -= h.status_connections;
    h.rss_kb = StatusKb("VmRSS:");
    return h;
  }

  // Every unit run has its SNs row and its 40 report rows here and on the line's server, and
  // a kept PDF; the reprints theirs too. What is missing, empty when nothing is.
  QStringList Missing() {
    QStringList missing;
    QStringList expected = serials;
    expected.sort();
    if (Query("SELECT SN FROM SNs ORDER BY SN") != expected) missing << QStringLiteral("the records' units are not the units run");
    const QStringList rows = Query("SELECT SN, count(*) FROM REPORT GROUP BY SN ORDER BY SN");
    QStringList whole;
    for (const QString& serial : expected) whole << QStringLiteral("%1|%2").arg(serial).arg(kSteps);
    if (rows != whole) missing << QStringLiteral("report rows: %1 units with any, not %2 with %3 each").arg(rows.size()).arg(expected.size()).arg(kSteps);
    const QStringList pdfs = Reports();
    for (const QString& serial : serials) {
      if (!std::any_of(pdfs.begin(), pdfs.end(), [&](const QString& pdf) { return pdf.startsWith(serial + u'_'); })) {
        missing << QStringLiteral("no PDF of %1").arg(serial);
      }
    }
    if (pdfs.size() != serials.size() + reprints) {
      missing << QStringLiteral("%1 PDFs for %2 units and %3 reprints").arg(pdfs.size()).arg(serials.size()).arg(reprints);
    }
    const QString central = server->Query(QStringLiteral("line"),
                                          QStringLiteral("SELECT (SELECT count(*) FROM units WHERE station = '%1') || ':' || "
                                                         "(SELECT count(*) FROM report_rows WHERE station = '%1')")
                                              .arg(kStationName))
                                .value(0);
    if (central != QStringLiteral("%1:%2").arg(serials.size()).arg(serials.size() * kSteps)) {
      missing << QStringLiteral("the line's server holds units:rows %1, not %2:%3").arg(central).arg(serials.size()).arg(serials.size() * kSteps);
    }
    return missing;
  }

  StationCore& Core() { return StationPeer::Core(station); }
  QDateTime Wall() const { return kMonday.addMSecs(static_cast<qint64>(pump.Now() * 1000.0)); }
  // Units that fail verification (their display disagrees with their output), and those
  // measured as found too.
  static bool Bad(int n) { return n % 7 == 3; }
  static bool AsFound(int n) { return n % 11 == 5; }

  std::unique_ptr<PostgresServer> server;
  QStringList serials;  // of the units run, in order
  int reprints = 0;
  int eeprom_writes = 0;
  int outages = 0;
  QStringList unexpected;  // messages the operator was shown that no step of the run expects

 private:
  static constexpr double kPauseSeconds = 360.0;
  static inline const QDateTime kMonday{QDate(2026, 3, 9), QTime(6, 0)};
  static uint32_t Seed(int n) { return 10000 + static_cast<uint32_t>(n); }

  QString Problem(int n, const char* what) {
    return QStringLiteral("unit %1 (%2): %3; told: %4")
        .arg(n)
        .arg(bench.supply().Serial(), QLatin1String(what), ui.messages.join(QStringLiteral(" / ")));
  }

  // The messages shown since the last look; a report kept without a printer is expected
  // after every print, and those `expected` says.
  void Told(int n, const std::function<bool(const QString&)>& expected) {
    for (const QString& message : std::as_const(ui.messages)) {
      if (message.startsWith(u"No printer is set up: the report was kept as ")) continue;
      if (expected && expected(message)) continue;
      unexpected << QStringLiteral("after unit %1: %2").arg(n).arg(message);
    }
    ui.messages.clear();
    ui.focused.clear();
    ui.questions.clear();
    ui.wiring.clear();
  }

  // What the line and the operator do after unit n, in the order of a period.
  QString Between(int n) {
    const int phase = n % period_;
    const int fast_down = 3 * period_ / 10, fast_up = fast_down + std::max(2, period_ / 12);
    const int crash_down = 7 * period_ / 10, crash_up = crash_down + std::max(1, period_ / 20);
    Settle();
    if (phase == fast_up || phase == crash_up) {
      // The station saw the server go: it says so, and it catches up once the server is back.
      CentralRecords& central = *Core().central;
      QSignalSpy changed(&central, &CentralRecords::StatusChanged);
      while (!central.unreachable()) {
        if (!changed.wait(30000)) return Problem(n, "the station did not notice the line's server had gone");
      }
      if (!central.StatusText().startsWith(u"Central records: unreachable since ")) return Problem(n, "the outage was not told");
      if (!server->Start()) return Problem(n, "the line's server did not start again");
      server_up_ = true;
      central.RetryNow();
      if (!AwaitDelivered()) return Problem(n, "the station did not catch up with the line's server");
    }
    if (phase == fast_down || phase == crash_down) {
      // The browser's connection is open when the server goes: a browse then finds it broken.
      // No browse tries to connect while the server is away (the reader would then wait out
      // its pause on the wall clock).
      if (!AwaitDelivered()) return Problem(n, "the line's server did not catch up");
      if (const QString b = Browse(n, true, false, false); !b.isEmpty()) return b;
      if (!server->Stop(/*immediate=*/phase == crash_down)) return Problem(n, "the line's server did not stop");
      server_up_ = false;
      ++outages;
      station.OnBrowserSourceChosen(true);
      station.OnBrowseToggled(true);
      station.OnBrowseToggled(false);
      station.OnBrowserSourceChosen(false);
      const auto cannot_list = [](const QString& m) { return m.startsWith(u"The stored units cannot be listed: "); };
      if (std::none_of(ui.messages.begin(), ui.messages.end(), cannot_list)) {
        return Problem(n, "a browse of the line's units while its server was away was not told it failed");
      }
      Told(n, cannot_list);
    } else if (n % 5 == 0) {
      // Every tenth browse of the line's units while the server is up; the rest this station's.
      const bool all = n % 10 == 0 && server_up_;
      const bool reprint = n % 10 == 5 || (all && n % 20 == 10);
      if (const QString b = Browse(n, all, true, reprint); !b.isEmpty()) return b;
    }
    if (n % 20 == 10) {
      station.OnStatisticsToggled(true);
      station.OnStatisticsToggled(false);
      Told(n, {});
    }
    Settle();
    return {};
  }

  // Browse mode on this station's units or the line's, a stored unit shown and perhaps
  // printed again, then back to the unit on the port.
  QString Browse(int n, bool all_stations, bool show, bool reprint) {
    if (all_stations && !AwaitDelivered()) return Problem(n, "the line's server did not catch up");
    const QString on_port = station.header().text(HeaderFields::kSerial);
    station.OnBrowserSourceChosen(all_stations);
    station.OnBrowseToggled(true);
    if (!station.browser().browsing() || station.browser().serial_list().loaded().isEmpty()) {
      return Problem(n, "the stored units were not listed");
    }
    if (show) {
      // A recent unit, or one from long before.
      const QString serial = n % 3 == 0 ? serials[(serials.size() * 7 / 13) % serials.size()] : serials[serials.size() - 2];
      station.OnStoredUnitChosen(serial);
      if (!station.browser().shown() || station.browser().shown()->serial != serial) return Problem(n, "a stored unit was not shown");
      if (reprint) {
        station.OnHeaderEdited(HeaderFields::kTester, QStringLiteral("QA2"));
        const qsizetype before = Reports().size();
        station.OnPrintClicked();
        if (Reports().size() != before + 1) return Problem(n, "a stored unit was not printed again");
        ++reprints;
      }
    }
    station.OnBrowseToggled(false);
    station.OnBrowserSourceChosen(false);
    if (station.header().text(HeaderFields::kSerial) != on_port) return Problem(n, "the unit on the port did not come back");
    Told(n, {});
    return {};
  }

  int period_;
  bool server_up_ = true;
};

}  // namespace cal::test
