#include "link/port_exchange.h"

namespace cal {

Q_LOGGING_CATEGORY(lcLink, "cal.link", QtWarningMsg)

PortExchange::PortExchange(SerialTransport& port, Waiter& waiter) : port_(port), waiter_(waiter) {}

QByteArray PortExchange::Exchange(const QByteArray& frame, const std::function<bool()>& complete,
                                  float time_limit) {
  if (busy_) {
    qCDebug(lcLink) << "refused nested exchange" << frame;
    return {};
  }
  busy_ = true;
  struct Release {
    bool& busy;
    ~Release() { busy = false; }
  } release{busy_};

  // Replies end with bytes the station does not wait for (a carriage return after "OK"):
  // let them arrive before the next command, so they are discarded, not read as its reply.
  if (waiter_.Now() < quiet_at_) {
    waiter_.WaitFor([] { return false; }, waiter_.Now(), static_cast<float>(quiet_at_ - waiter_.Now()));
  }
  port_.DiscardInput();
  if (!port_.Open()) return {};
  const double t0 = waiter_.Now();
  qCDebug(lcLink) << "port" << port_.PortNumber() << "->" << frame;
  if (!port_.Write(frame)) return {};
  waiter_.WaitFor(complete, t0, time_limit);
  if (!port_.IsOpen()) return {};
  QByteArray reply = port_.ReadAll();
  quiet_at_ = waiter_.Now() + kQuietTime;
  qCDebug(lcLink) << "port" << port_.PortNumber() << "<-" << reply;
  return reply;
}

}  // namespace cal
