#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/main_window.h"
#include "app/station.h"
#include "app/termination_signals.h"
#include "base/gui_event_pump.h"
#include "link/qt_serial_transport.h"
#include "report/printer_canvas.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Calibration"));
  QApplication::setApplicationVersion(QStringLiteral(CAL_VERSION));
  QApplication::setStyle(QStringLiteral("Fusion"));

  cal::GuiEventPump pump;
  cal::QtSerialTransport comm1(QSerialPort::OneStop);  // the supply
  cal::QtSerialTransport comm2(QSerialPort::TwoStop);  // the reference meter
  cal::MainWindow window;
  cal::Station station(QCoreApplication::applicationDirPath(), comm1, comm2, pump, window, [&] {
    // Closing ends the program wherever it waits: nothing more is sent or written.
    station.ReleaseResources();
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
  });
  station.SetPrinterFactory(&cal::PrinterCanvas::OnDefaultPrinter);
  window.Attach(station);
  // A terminated station ends as a closed one: the supply at rest, "ENDS", records closed.
  cal::TerminationSignals termination;
  QObject::connect(&termination, &cal::TerminationSignals::Received, &window, [&] { window.close(); });
  window.showMaximized();

  // Start-up runs in the event loop, so the window stays alive while it waits for devices.
  QTimer::singleShot(0, &window, [&] {
    if (!station.Start()) QCoreApplication::exit(EXIT_FAILURE);
  });
  return QApplication::exec();
}
