#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "app/command_line.h"
#include "app/main_window.h"
#include "app/station.h"
#include "app/support_bundle.h"
#include "app/termination_signals.h"
#include "app/training_bench.h"
#include "base/gui_event_pump.h"
#include "link/qt_serial_transport.h"
#include "records/records_file.h"
#include "report/printer_canvas.h"

namespace {

// The station folder of this start (an application object must exist).
QString StationFolder(const cal::CommandLine& line) {
  return line.training
             ? cal::TrainingFolder(line.folder, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
             : cal::ChooseStationFolder(line.folder, QCoreApplication::applicationDirPath(),
                                        QStringLiteral(CAL_INSTALLED_BINDIR), QStringLiteral(CAL_SHARED_FOLDER));
}

// --support-bundle: the folder is only read, so a station may go on running on it.
int SaveSupportBundle(const cal::CommandLine& line) {
  const QString target = QFileInfo(line.support_bundle).absoluteFilePath();
  QString why;
  if (!cal::WriteSupportBundle(StationFolder(line), target, {QDateTime::currentDateTime(), {}}, &why)) {
    std::fprintf(stderr, "kvr-calibration: %s\n", qPrintable(why));
    return EXIT_FAILURE;
  }
  std::printf("Support bundle written: %s (%s bytes)\n", qPrintable(target),
              qPrintable(QLocale::c().toString(QFileInfo(target).size())));
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char* argv[]) {
  // The command line first: --help and --version need no display.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const cal::CommandLine line = cal::ParseCommandLine(arguments);
  if (line.exit_code) {
    std::fputs(qPrintable(line.output), stdout);
    std::fputs(qPrintable(line.error), stderr);
    return *line.exit_code;
  }

  if (!line.support_bundle.isEmpty()) {
    QCoreApplication app(argc, argv);
    return SaveSupportBundle(line);
  }

  // Without a display Qt would abort (status 134) with advice to reinstall.
  const QString no_display = cal::DisplayMissing(qEnvironmentVariable("QT_QPA_PLATFORM"), qEnvironmentVariable("DISPLAY"),
                                                 qEnvironmentVariable("WAYLAND_DISPLAY"));
  if (!no_display.isEmpty()) {
    std::fputs(qPrintable(no_display), stderr);
    return EXIT_FAILURE;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Calibration"));
  QApplication::setApplicationVersion(QStringLiteral(CAL_VERSION));
  QApplication::setStyle(QStringLiteral("Fusion"));

  const QString folder = StationFolder(line);
  const auto refuse = [](const QString& text) {
    std::fprintf(stderr, "kvr-calibration: %s\n", qPrintable(text));
    QMessageBox::critical(nullptr, QApplication::applicationName(), text);
    return EXIT_FAILURE;
  };
  if (!QDir().mkpath(folder)) return refuse(QStringLiteral("the station folder %1 cannot be made").arg(folder));
  if (line.training && QFileInfo(folder).canonicalFilePath() == QFileInfo(QStringLiteral(CAL_SHARED_FOLDER)).canonicalFilePath()) {
    return refuse(QStringLiteral("training never runs in the line's station folder %1: leave out --folder, or name "
                                 "another").arg(folder));
  }
  // The operators of a shared folder share its files: whatever one writes, the group may write.
  umask(002);
  QString ini_error;
  QFile example(QStringLiteral(":/packaging/Calibration.ini.example"));
  QString written;
  if (example.open(QIODevice::ReadOnly)) {
    QByteArray contents = example.readAll();
    // A trainee's header names the bench's meter and the trainee, never a line's sample values.
    if (line.training) contents += "\n; The training bench\nMeterSerial = TRAINING\nTestedBy = Trainee\n";
    written = cal::WriteExampleIni(folder, contents, &ini_error);
  } else {
    ini_error = QStringLiteral("the program's copy of it cannot be read (%1)").arg(example.errorString());
  }

  // A training station's devices: the virtual bench, wired into its Calibration.ini.
  cal::TrainingBench bench;
  if (line.training) {
    QString why;
    if (!bench.Start(cal::FindTrainingBench(QCoreApplication::applicationDirPath(), QStringLiteral(CAL_TRAINING_BENCH)),
                     folder, &why)) {
      return refuse(QStringLiteral("the training station cannot start: %1").arg(why));
    }
    written.clear();  // its ports are set: nothing for the operator to do
  }

  cal::GuiEventPump pump;
  cal::QtSerialTransport comm1(QSerialPort::OneStop);  // the supply
  cal::QtSerialTransport comm2(QSerialPort::TwoStop);  // the reference meter
  cal::MainWindow window;
  cal::Station station(folder, comm1, comm2, pump, window, [&] {
    // Closing ends the program wherever it waits: nothing more is sent or written.
    station.ReleaseResources();
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
  });
  station.SetPrinterFactory(&cal::PrinterCanvas::OnDefaultPrinter);
  if (line.training) station.SetTrainingBench([&bench](const QString& command) { bench.Command(command); });
  window.Attach(station);
  // A terminated station ends as a closed one: the supply at rest, "ENDS", records closed.
  cal::TerminationSignals termination;
  QObject::connect(&termination, &cal::TerminationSignals::Received, &window, [&] { window.close(); });
  window.showMaximized();

  // Start-up runs in the event loop, so the window stays alive while it waits for devices.
  QTimer::singleShot(0, &window, [&] {
    if (!written.isEmpty()) {
      window.ShowMessage(QStringLiteral("This station folder had no Calibration.ini: a commented one was written to "
                                        "%1. Set the ports (COM1, COM2) and the references there, then start again.")
                             .arg(written));
    } else if (!ini_error.isEmpty()) {
      window.ShowMessage(QStringLiteral("The example Calibration.ini could not be written: %1").arg(ini_error));
    }
    if (!station.Start()) {
      QCoreApplication::exit(EXIT_FAILURE);
      return;
    }
    // The engine makes the records file for its owner alone (0644, whatever the umask): in a
    // shared folder every operator of the group saves into it.
    QFile records(QDir(folder).filePath(QLatin1String(cal::RecordsFile::kFileName)));
    if (records.exists()) records.setPermissions(records.permissions() | QFileDevice::ReadGroup | QFileDevice::WriteGroup);
  });
  return QApplication::exec();
}
