// A station on the virtual bench in a process of its own, for the power-cut tests: it starts
// on a folder, runs one unit and prints its report when told, waits for the line's server to
// have every save, and ends. Every event that can be cut (a frame the supply acted on, a line
// the meter answered, an SQL statement, a write or sync of a file) is numbered; with
// --kill PATTERN N the process ends itself with SIGKILL at the N-th event whose text holds
// PATTERN (counted from the phase --after names: start, unit, print), as a power cut would
// end it, with nothing flushed or closed. --list prints every event's text. What the operator was told is printed as "told: ...".
#include <signal.h>
#include <sqlcipher/sqlite3.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSaveFile>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "app/station.h"
#include "base/gui_event_pump.h"
#include "link/qt_serial_transport.h"
#include "support/fake_ui.h"
#include "support/station_peer.h"
#include "virtual_bench.h"

namespace {

std::mutex g_mutex;
bool g_list = false;
std::string g_pattern;
long g_kill_at = 0;
long g_seen = 0;
std::string g_after = "phase start";  // events are counted once this one was seen
bool g_armed = false;

void Event(const std::string& text) {
  const std::lock_guard<std::mutex> lock(g_mutex);
  if (g_list) std::printf("event %s\n", text.c_str());
  if (text == g_after) g_armed = true;
  if (g_armed && g_kill_at > 0 && text.find(g_pattern) != std::string::npos && ++g_seen == g_kill_at) {
    std::fflush(stdout);
    ::kill(::getpid(), SIGKILL);
  }
}

std::string BaseName(const char* path) {
  if (path == nullptr) return "(temporary)";
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// A shim over the engine's default file layer: each write and sync of each file is an event.
struct ShimFile {
  sqlite3_file base;
  const char* name;
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

sqlite3_vfs* g_real_vfs = nullptr;
sqlite3_vfs g_shim_vfs;
sqlite3_io_methods g_shim_io;

ShimFile* Shim(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f); }
const sqlite3_io_methods* Real(sqlite3_file* f) { return Shim(f)->real()->pMethods; }

int ShimClose(sqlite3_file* f) { return Real(f)->xClose(Shim(f)->real()); }
int ShimRead(sqlite3_file* f, void* p, int n, sqlite3_int64 at) { return Real(f)->xRead(Shim(f)->real(), p, n, at); }
int ShimWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
  Event("write [" + BaseName(Shim(f)->name) + "]");
  return Real(f)->xWrite(Shim(f)->real(), p, n, at);
}
int ShimTruncate(sqlite3_file* f, sqlite3_int64 size) { return Real(f)->xTruncate(Shim(f)->real(), size); }
int ShimSync(sqlite3_file* f, int flags) {
  Event("sync [" + BaseName(Shim(f)->name) + "]");
  return Real(f)->xSync(Shim(f)->real(), flags);
}
int ShimFileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->xFileSize(Shim(f)->real(), size); }
int ShimLock(sqlite3_file* f, int level) { return Real(f)->xLock(Shim(f)->real(), level); }
int ShimUnlock(sqlite3_file* f, int level) { return Real(f)->xUnlock(Shim(f)->real(), level); }
int ShimCheckReservedLock(sqlite3_file* f, int* out) { return Real(f)->xCheckReservedLock(Shim(f)->real(), out); }
int ShimFileControl(sqlite3_file* f, int op, void* arg) { return Real(f)->xFileControl(Shim(f)->real(), op, arg); }
int ShimSectorSize(sqlite3_file* f) { return Real(f)->xSectorSize(Shim(f)->real()); }
int ShimDeviceCharacteristics(sqlite3_file* f) { return Real(f)->xDeviceCharacteristics(Shim(f)->real()); }
int ShimShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return Real(f)->xShmMap(Shim(f)->real(), page, size, extend, out);
}
int ShimShmLock(sqlite3_file* f, int offset, int n, int flags) { return Real(f)->xShmLock(Shim(f)->real(), offset, n, flags); }
void ShimShmBarrier(sqlite3_file* f) { Real(f)->xShmBarrier(Shim(f)->real()); }
int ShimShmUnmap(sqlite3_file* f, int remove) { return Real(f)->xShmUnmap(Shim(f)->real(), remove); }
int ShimFetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) { return Real(f)->xFetch(Shim(f)->real(), at, n, out); }
int ShimUnfetch(sqlite3_file* f, sqlite3_int64 at, void* p) { return Real(f)->xUnfetch(Shim(f)->real(), at, p); }

int ShimOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  ShimFile* shim = Shim(f);
  shim->name = name;
  shim->base.pMethods = nullptr;
  const int rc = g_real_vfs->xOpen(g_real_vfs, name, shim->real(), flags, out_flags);
  if (shim->real()->pMethods != nullptr) shim->base.pMethods = &g_shim_io;
  return rc;
}

void InstallFileShim() {
  g_real_vfs = sqlite3_vfs_find(nullptr);
  g_shim_vfs = *g_real_vfs;
  g_shim_vfs.zName = "power-cut-shim";
  g_shim_vfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + g_real_vfs->szOsFile;
  g_shim_vfs.xOpen = ShimOpen;
  g_shim_io = {3,
               ShimClose,
               ShimRead,
               ShimWrite,
               ShimTruncate,
               ShimSync,
               ShimFileSize,
               ShimLock,
               ShimUnlock,
               ShimCheckReservedLock,
               ShimFileControl,
               ShimSectorSize,
               ShimDeviceCharacteristics,
               ShimShmMap,
               ShimShmLock,
               ShimShmBarrier,
               ShimShmUnmap,
               ShimFetch,
               ShimUnfetch};
  sqlite3_vfs_register(&g_shim_vfs, 1);
}

// Every statement any connection runs is an event.
int TraceStatement(unsigned, void*, void* statement, void*) {
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
  Event(std::string("sql ") + (sql != nullptr ? sql : ""));
  return 0;
}
int TraceConnection(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, TraceStatement, nullptr);
  return SQLITE_OK;
}

// The report's PDF, each write of it an event.
class CountedPdf : public QSaveFile {
 public:
  using QSaveFile::QSaveFile;

 protected:
  qint64 writeData(const char* data, qint64 size) override {
    Event("pdf");
    return QSaveFile::writeData(data, size);
  }
};

// The operator at kvr-bench: the terminals are shorted when the station asks for it, and
// opened again before the next unit.
class BenchOperator : public cal::test::FakeUi {
 public:
  explicit BenchOperator(QString control) : control_(std::move(control)) {}
  bool ConfirmWiring(const QString& instruction) override {
    if (instruction.contains(u"short", Qt::CaseInsensitive)) Tell("short\n");
    return FakeUi::ConfirmWiring(instruction);
  }
  void Tell(const char* command) {
    QFile fifo(control_);
    if (!control_.isEmpty() && fifo.open(QIODevice::WriteOnly)) fifo.write(command);
  }

 private:
  QString control_;
};

// Runs the event loop until `done` holds or `seconds` of real time passed (the line's server
// and the records' upkeep work on threads of their own, in real time).
bool WaitUntil(const std::function<bool()>& done, int seconds) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
  poll.start(10);
  if (!done()) loop.exec();
  return done();
}

}  // namespace

int main(int argc, char* argv[]) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QStringList args = app.arguments();
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: power_cut_station FOLDER [--day YYYY-MM-DD] [--seed N] [--unit] [--list] [--after PHASE] "
                         "[--kill PATTERN N] [--real FIFO]\n");
    return 2;
  }
  const QString folder = args[1];
  QDate day(2026, 3, 7);
  uint32_t seed = 1;
  bool unit = false;
  QString control;  // kvr-bench's control pipe: real ports, real time
  for (int i = 2; i < args.size(); ++i) {
    if (args[i] == u"--day" && i + 1 < args.size()) day = QDate::fromString(args[++i], Qt::ISODate);
    if (args[i] == u"--seed" && i + 1 < args.size()) seed = args[++i].toUInt();
    if (args[i] == u"--unit") unit = true;
    if (args[i] == u"--list") g_list = true;
    if (args[i] == u"--real" && i + 1 < args.size()) control = args[++i];
    if (args[i] == u"--after" && i + 1 < args.size()) g_after = "phase " + args[++i].toStdString();
    if (args[i] == u"--kill" && i + 2 < args.size()) {
      g_pattern = args[++i].toStdString();
      g_kill_at = args[++i].toLong();
    }
  }
  InstallFileShim();
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(TraceConnection));

  QElapsedTimer since_start;
  since_start.start();
  BenchOperator ui(control);
  ui.on_message = [](const QString& text) { std::printf("told: %s\n", qPrintable(text)); };
  ui.dialog_choice = cal::DialogChoice::kClosed;
  cal::VirtualEventPump virtual_pump;
  cal::GuiEventPump real_pump;
  const bool real = !control.isEmpty();
  cal::EventPump& pump = real ? static_cast<cal::EventPump&>(real_pump) : virtual_pump;
  cal::VirtualBench bench(virtual_pump, 1, seed);
  cal::QtSerialTransport supply_port{QSerialPort::OneStop};
  cal::QtSerialTransport meter_port{QSerialPort::TwoStop};
  cal::Station station(folder, real ? static_cast<cal::SerialTransport&>(supply_port) : bench.comm1(),
                       real ? static_cast<cal::SerialTransport&>(meter_port) : bench.comm2(), pump, ui, [] { std::_Exit(4); });
  // Each exchange names the stage it belongs to (s0: stage 1, s1 and s2: the walks and checks).
  const auto stage = [&station] { return "s" + std::to_string(station.wizard().running_stage) + " "; };
  bench.on_supply_frame = [&](const QByteArray& frame) { Event("supply " + stage() + frame.toStdString()); };
  bench.on_meter_line = [&](const QByteArray& line) { Event("meter " + stage() + line.toStdString()); };
  station.SetToday([day] { return day; });
  if (!real) {
    const QDateTime morning(day, QTime(9, 0));
    station.SetClock([morning, &pump] { return morning.addMSecs(static_cast<qint64>(pump.Now() * 1000)); });
  }
  cal::StationCore& core = cal::test::StationPeer::Core(station);
  core.report_printer.set_pdf_file([](const QString& path) { return std::make_unique<CountedPdf>(path); });
  Event("phase start");
  if (!station.Start()) {
    std::printf("start refused\n");
    return 3;
  }
  std::printf("started in %lld ms\n", static_cast<long long>(since_start.elapsed()));
  if (unit) {
    ui.Tell("open\n");
    Event("phase unit");
    station.OnMainClicked();
    station.OnMainClicked();
    if (!real) bench.SetShorted(true);
    station.OnMainClicked();
    std::printf("serial: %s\n", qPrintable(station.wizard().unit_work.serial));
    Event("phase print");
    station.OnHeaderEdited(cal::HeaderFields::kClientModel, QStringLiteral("PSU-1105"));
    station.OnPrintClicked();
  }
  Event("phase upkeep");
  using Phase = cal::RecordsUpkeep::Phase;
  if (!WaitUntil([&] { return core.upkeep.phase() != Phase::kChecking && core.upkeep.phase() != Phase::kBackingUp; }, 60)) {
    std::printf("upkeep did not end\n");
    return 5;
  }
  if (core.central) {
    Event("phase push");
    if (!WaitUntil([&] { return core.records.outbox.Count() == 0; }, 60)) {
      std::printf("outbox not delivered: %s\n", qPrintable(core.central->StatusText()));
      return 6;
    }
  }
  Event("phase end");
  std::printf("done\n");
  return 0;
}
