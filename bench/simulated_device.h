#pragma once

#include <QByteArray>
#include <optional>

namespace cal {

// What a simulated device answers to one complete frame.
struct DeviceReply {
  QByteArray bytes;
  double delay = 0.0;  // seconds from the frame's last byte to the reply's first byte
};

// A device behind a simulated serial line: it reads frames ending in its terminator and
// may answer each one.
class SimulatedDevice {
 public:
  virtual ~SimulatedDevice() = default;
  virtual char Terminator() const = 0;
  // Seconds one byte takes on the device's line (start, data and stop bits at 9600 baud).
  virtual double ByteTime() const = 0;
  virtual std::optional<DeviceReply> OnFrame(const QByteArray& frame, double now) = 0;
};

inline constexpr double kByteTime8N1 = 10.0 / 9600.0;
inline constexpr double kByteTime8N2 = 11.0 / 9600.0;

}  // namespace cal
