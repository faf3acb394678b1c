// kvr-bench: a simulated KVR supply and HP 34401A meter on two pseudo-terminals.
//
//   kvr-bench [--model 0|1|2] [--seed N] [--state FILE] [--ini FILE] [--shunt OHMS] [--control FIFO] [--trace]
//
// Prints the two devices; with --ini writes them as the COM1 (supply) and COM2 (meter)
// records of that Calibration.ini, and wires the shunt its ShuntOhms names (--shunt overrides). Commands come from standard input and, with --control,
// from a named pipe (for example: echo short > FIFO). Type "help" for the commands.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSocketNotifier>
#include <cstdio>

#include "bench_console.h"
#include "config/calibration_ini.h"
#include "pty_bench.h"

namespace {

// Rewrites the COM1 and COM2 records of an ini file, keeping every other record.
bool WritePortRecords(const QString& path, const QString& supply, const QString& meter) {
  QByteArray kept;
  QFile in(path);
  if (in.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : in.readAll().split('\n')) {
      const QByteArray name = line.left(line.indexOf('=')).trimmed();
      if (line.trimmed().isEmpty() || (line.contains('=') && (name == "COM1" || name == "COM2"))) {
        continue;
      }
      kept += line + '\n';
    }
    in.close();
  }
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  out.write(kept + "COM1 = " + supply.toLocal8Bit() + "\nCOM2 = " + meter.toLocal8Bit() + "\n");
  return out.flush();
}

// Reads command lines from a file descriptor (standard input or a named pipe).
class CommandReader {
 public:
  CommandReader(int fd, std::function<void(const QString&)> run)
      : fd_(fd), notifier_(fd, QSocketNotifier::Read), run_(std::move(run)) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { Read(); });
  }

 private:
  void Read() {
    char buf[512];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) {
      notifier_.setEnabled(false);  // end of input: the bench keeps running
      return;
    }
    pending_.append(buf, n);
    qsizetype end = 0;
    while ((end = pending_.indexOf('\n')) >= 0) {
      run_(QString::fromLocal8Bit(pending_.left(end)));
      pending_.remove(0, end + 1);
    }
  }
  int fd_;
  QSocketNotifier notifier_;
  std::function<void(const QString&)> run_;
  QByteArray pending_;
};

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("kvr-bench"));
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Simulated KVR supply and reference meter"));
  parser.addHelpOption();
  const QCommandLineOption model_opt(QStringLiteral("model"), QStringLiteral("0, 1 or 2"),
                                     QStringLiteral("index"), QStringLiteral("0"));
  const QCommandLineOption seed_opt(QStringLiteral("seed"), QStringLiteral("unit seed"),
                                    QStringLiteral("n"));
  const QCommandLineOption state_opt(QStringLiteral("state"),
                                     QStringLiteral("file that keeps the unit between runs"),
                                     QStringLiteral("file"));
  const QCommandLineOption ini_opt(QStringLiteral("ini"),
                                   QStringLiteral("Calibration.ini to write COM1/COM2 into"),
                                   QStringLiteral("file"));
  const QCommandLineOption control_opt(QStringLiteral("control"),
                                       QStringLiteral("named pipe for commands"),
                                       QStringLiteral("fifo"));
  const QCommandLineOption shunt_opt(QStringLiteral("shunt"),
                                     QStringLiteral("the shunt's resistance (default: the ini's ShuntOhms, else 0.001)"),
                                     QStringLiteral("ohms"));
  const QCommandLineOption trace_opt(QStringLiteral("trace"),
                                     QStringLiteral("print every frame and answer"));
  parser.addOptions({model_opt, seed_opt, state_opt, ini_opt, shunt_opt, control_opt, trace_opt});
  parser.process(app);

  uint32_t seed = parser.isSet(seed_opt)
                      ? parser.value(seed_opt).toUInt()
                      : static_cast<uint32_t>(QDateTime::currentMSecsSinceEpoch() % 1000000);
  cal::PtyBench bench(parser.value(model_opt).toInt(), seed);
  if (!bench.ok()) {
    std::fprintf(stderr, "kvr-bench: no pseudo-terminals available\n");
    return 1;
  }
  if (parser.isSet(trace_opt)) bench.EnableTrace();
  // The shunt is the station's: the one its Calibration.ini names, unless one is given.
  double shunt = cal::SupplyModel::kDefaultShuntOhms;
  if (QFile ini(parser.value(ini_opt)); parser.isSet(ini_opt) && ini.open(QIODevice::ReadOnly)) {
    shunt = cal::ParseCalibrationIni(ini.readAll()).config.shunt_ohms;
  }
  if (parser.isSet(shunt_opt)) {
    bool ok = false;
    shunt = parser.value(shunt_opt).toDouble(&ok);
    if (!ok || shunt <= 0.0) {
      std::fprintf(stderr, "kvr-bench: --shunt %s is no resistance above 0\n", qPrintable(parser.value(shunt_opt)));
      return 2;
    }
  }
  const QString state = parser.value(state_opt);
  if (!state.isEmpty() && QFile::exists(state) && !parser.isSet(seed_opt) &&
      !bench.supply().Load(state)) {
    std::fprintf(stderr, "kvr-bench: %s is not a bench state file; starting a new unit\n",
                 qPrintable(state));
  }
  bench.supply().SetShuntOhms(shunt, bench.Now());
  auto save = [&] {
    if (!state.isEmpty()) bench.supply().Save(state);
  };
  save();
  QObject::connect(&bench, &cal::PtyBench::EepromWritten, save);

  cal::BenchConsole console(bench.supply(), bench.meter(),
                            {[&] { return bench.Now(); },
                             [&](int port, bool unplugged) {
                               bench.SetUnplugged(port, unplugged);
                               if (!unplugged) {
                                 std::printf("%s: %s\n", port == 1 ? "supply" : "meter",
                                             qPrintable(port == 1 ? bench.supply_device() : bench.meter_device()));
                               }
                             },
                             [&] { return ++seed; }});
  auto run = [&](const QString& line) {
    const QString answer = console.Execute(line);
    save();
    if (!answer.isEmpty()) std::printf("%s\n", qPrintable(answer));
    std::fflush(stdout);
  };

  std::printf("supply: %s\nmeter: %s\n%s\n", qPrintable(bench.supply_device()),
              qPrintable(bench.meter_device()), qPrintable(console.Status()));
  std::fprintf(stderr, "kvr-bench: shunt %g ohm\n", bench.supply().shunt_ohms());
  if (parser.isSet(ini_opt) &&
      !WritePortRecords(parser.value(ini_opt), bench.supply_device(), bench.meter_device())) {
    std::fprintf(stderr, "kvr-bench: cannot write %s\n", qPrintable(parser.value(ini_opt)));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  CommandReader console_input(STDIN_FILENO, run);
  std::unique_ptr<CommandReader> control;
  if (parser.isSet(control_opt)) {
    const QByteArray fifo = QFile::encodeName(parser.value(control_opt));
    if (access(fifo.constData(), F_OK) != 0) mkfifo(fifo.constData(), 0600);
    // Opened for writing too, so the pipe never reports its end between writers.
    const int fd = open(fifo.constData(), O_RDWR | O_NONBLOCK);
    if (fd < 0) {
      std::fprintf(stderr, "kvr-bench: cannot open %s\n", fifo.constData());
      return 1;
    }
    control = std::make_unique<CommandReader>(fd, run);
  }
  return QCoreApplication::exec();
}
