#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <deque>
#include <memory>

#include "device_line.h"
#include "meter_model.h"
#include "pseudo_terminal.h"
#include "supply_model.h"

namespace cal {

// The virtual bench in real time: the supply and the meter each behind a pseudo-terminal,
// so the station (or anything else) talks to them through real serial ports.
class PtyBench : public QObject {
  Q_OBJECT

 public:
  PtyBench(int model_index, uint32_t seed);
  ~PtyBench() override;

  bool ok() const;
  QString supply_device() const;
  QString meter_device() const;
  double Now() const { return static_cast<double>(clock_.nsecsElapsed()) * 1e-9; }

  SupplyModel& supply() { return supply_; }
  MeterModel& meter() { return meter_; }

  // Prints every frame and answer on standard output.
  void EnableTrace();

  // The supply's port vanishes (its pseudo-terminal closes) or comes back on a new device.
  // The supply's (1) or the meter's (2) adapter pulled: its pseudo-terminal goes away; put
  // back, a new one is made (its name printed again).
  void SetUnplugged(int port, bool unplugged);

 signals:
  // A frame changed the supply's EEPROM (to keep it between runs).
  void EepromWritten();

 private:
  struct Endpoint {
    std::unique_ptr<PseudoTerminal> pty;
    std::unique_ptr<QSocketNotifier> notifier;
    DeviceLine* line = nullptr;
    std::deque<Emission> outgoing;
    QTimer pacer;
  };
  void Attach(Endpoint& endpoint, DeviceLine& line);
  void OnReadable(Endpoint& endpoint);
  void Flush(Endpoint& endpoint);

  QElapsedTimer clock_;
  SupplyModel supply_;
  MeterModel meter_;
  DeviceLine supply_line_{supply_};
  DeviceLine meter_line_{meter_};
  Endpoint supply_end_;
  Endpoint meter_end_;
};

}  // namespace cal
