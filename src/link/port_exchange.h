#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <functional>

#include "base/waiter.h"
#include "link/serial_transport.h"

namespace cal {

Q_DECLARE_LOGGING_CATEGORY(lcLink)

// One command/response exchange at a time on one serial port. An exchange started while
// another waits on the same port (by an event handler run inside the wait) is refused.
class PortExchange {
 public:
  // How long the line is left to go quiet between a reply and the next command: a few
  // bytes at 9600 baud.
  static constexpr double kQuietTime = 0.005;

  PortExchange(SerialTransport& port, Waiter& waiter);

  // Discards stale input, opens the port if needed, writes the frame and waits until
  // complete() holds or the time limit passes. Returns what arrived, whole; empty when the
  // port failed or the exchange was refused.
  QByteArray Exchange(const QByteArray& frame, const std::function<bool()>& complete,
                      float time_limit);

  bool busy() const { return busy_; }

  // The shutdown takes the port over from an exchange that will never resume.
  void Abandon() { busy_ = false; }

  SerialTransport& port() { return port_; }

 private:
  SerialTransport& port_;
  Waiter& waiter_;
  bool busy_ = false;
  double quiet_at_ = 0.0;
};

}  // namespace cal
