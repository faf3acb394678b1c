#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <cstdlib>

#include "app/station.h"
#include "base/gui_event_pump.h"
#include "link/qt_serial_transport.h"
#include "quiet_ui.h"

// Starts kvr-bench with the given arguments and waits for its "ready" line; false when it
// did not come up.
inline bool StartKvrBench(QProcess& bench, const QStringList& arguments) {
  bench.start(QStringLiteral(KVR_BENCH_PATH), arguments);
  QByteArray banner;
  while (!banner.contains("ready\n") && bench.waitForReadyRead(10000)) banner += bench.readAll();
  return banner.contains("ready\n");
}

// The station on real (pseudo-terminal) ports, as kvr-bench's --ini wrote them into the
// folder, with no one at the window.
struct RealPortStation {
  explicit RealPortStation(const QString& folder) : station(folder, comm1, comm2, pump, ui, [] { std::_Exit(2); }) {}

  QuietUi ui;
  cal::GuiEventPump pump;
  cal::QtSerialTransport comm1{QSerialPort::OneStop};  // the supply
  cal::QtSerialTransport comm2{QSerialPort::TwoStop};  // the reference meter
  cal::Station station;
};
