#pragma once

#include <QList>
#include <functional>
#include <map>
#include <memory>

#include "device_line.h"
#include "link/serial_transport.h"
#include "meter_model.h"
#include "supply_model.h"
#include "virtual_event_pump.h"

namespace cal {

// The supply and the meter in process, on the virtual time of the tests: the station's
// two ports are simulated transports, and bytes arrive as a 9600-baud line delivers them.
class VirtualBench {
 public:
  static constexpr int kSupplyPort = 1;
  static constexpr int kMeterPort = 2;

  VirtualBench(VirtualEventPump& pump, int model_index = 0, uint32_t seed = 1);
  ~VirtualBench();
  VirtualBench(const VirtualBench&) = delete;
  VirtualBench& operator=(const VirtualBench&) = delete;

  SupplyModel& supply() { return supply_; }
  MeterModel& meter() { return meter_; }
  VirtualEventPump& pump() { return pump_; }

  // The station's ports: comm1 for the supply (8N1), comm2 for the meter (8N2). Each opens
  // the device that hangs on its port number.
  SerialTransport& comm1();
  SerialTransport& comm2();

  // Every frame the supply received, in order (without its carriage return).
  const QList<QByteArray>& supply_frames() const { return supply_frames_; }
  QList<QByteArray> SupplyFrames(const char* command) const;
  // Every line the meter received (without its line feed).
  const QList<QByteArray>& meter_lines() const { return meter_lines_; }
  // Forgets the frames and lines received so far: a run of many units keeps only those of
  // the unit it looks at.
  void ForgetTraffic() {
    supply_frames_.clear();
    meter_lines_.clear();
  }
  // Runs at every line the meter received, once it has answered it: a test changes the
  // meter's faults from a given command on.
  std::function<void(const QByteArray&)> on_meter_line;
  // Runs at every frame the supply received, once it has acted on it.
  std::function<void(const QByteArray&)> on_supply_frame;

  void SetShorted(bool shorted) { supply_.SetShorted(shorted, pump_.Now()); }
  void SetShuntOhms(double ohms) { supply_.SetShuntOhms(ohms, pump_.Now()); }
  // The device on this port number vanishes (an unplugged adapter) or comes back.
  void Unplug(int port_number);
  void Replug(int port_number);

  class Port;

 private:
  friend class Port;
  DeviceLine* LineAt(int port_number);

  VirtualEventPump& pump_;
  SupplyModel supply_;
  MeterModel meter_;
  DeviceLine supply_line_{supply_};
  DeviceLine meter_line_{meter_};
  std::map<int, bool> unplugged_;
  QList<QByteArray> supply_frames_;
  QList<QByteArray> meter_lines_;
  std::unique_ptr<Port> comm1_;
  std::unique_ptr<Port> comm2_;
};

}  // namespace cal
