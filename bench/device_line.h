#pragma once

#include <QByteArray>
#include <functional>
#include <vector>

#include "simulated_device.h"

namespace cal {

// Bytes put on the line towards the station, arriving at the given time.
struct Emission {
  double at;
  QByteArray bytes;
};

// The serial line between the station and one simulated device: paces the station's bytes
// into the device, cuts them into frames at the device's terminator, and paces each reply
// back byte by byte as on a 9600-baud line.
class DeviceLine {
 public:
  explicit DeviceLine(SimulatedDevice& device) : device_(device) {}

  // The station wrote these bytes at `now`; returns the reply bytes, one emission a byte.
  std::vector<Emission> Receive(const QByteArray& bytes, double now);

  // The port closed: a half-received frame is lost.
  void Reset() { frame_.clear(); }

  SimulatedDevice& device() { return device_; }

  // Sees every frame and the device's answer (for the bench's trace).
  std::function<void(const QByteArray& frame, const std::optional<DeviceReply>& reply)> trace;

 private:
  SimulatedDevice& device_;
  QByteArray frame_;
  double rx_free_at_ = 0.0;  // when the last byte from the station has arrived
  double tx_free_at_ = 0.0;  // when the last reply byte is on its way
};

}  // namespace cal
