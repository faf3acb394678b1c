#include "link/supply_link.h"

namespace cal {

SupplyLink::SupplyLink(SerialTransport& comm1, Waiter& waiter) : exchange_(comm1, waiter) {}

QString SupplyLink::SendSupplyCommand(const QString& command, const QString& data,
                                      int32_t expected, float time_limit) {
  const QByteArray frame = (command + QStringLiteral("00") + data).toLatin1() + '\r';
  SerialTransport& port = exchange_.port();
  const QByteArray reply =
      exchange_.Exchange(frame, [&] { return port.BytesWaiting() >= expected; }, time_limit);
  return QString::fromLatin1(reply);
}

}  // namespace cal
