/*
 * Frames supply commands and judges their replies. Each frame goes through one PortExchange, which
 * waits until the expected byte count is waiting or the time limit passes.
 */
#include "link/supply_link.h"

namespace cal {

SupplyLink::SupplyLink(SerialTransport& comm1, Waiter& waiter) : exchange_(comm1, waiter) {}

QString SupplyLink::SendSupplyCommand(const QString& command, const QString& data,
                                      int32_t expected, float time_limit, bool acknowledged) {
  // GETD with no data is sent as "GETD00\r".
  const QByteArray frame = (command + QStringLiteral("00") + data).toLatin1() + '\r';
  SerialTransport& port = exchange_.port();
  const QByteArray reply = exchange_.Exchange(
      frame, [&] { return port.BytesWaiting() >= expected; }, time_limit,
      [&](const QByteArray& whole) { return WellFormedReply(whole, expected, acknowledged); });
  return QString::fromLatin1(reply);
}

bool SupplyLink::WellFormedReply(const QByteArray& reply, int32_t expected, bool acknowledged) {
  QByteArray awaited = reply.left(expected);
  for (const char c : awaited) {
    // Only '0' to 'Z', ',' and CR may appear within the expected length; bytes past it are not
    // checked.
    if ((c < '0' || c > 'Z') && c != ',' && c != '\r') return false;
  }
  if (!acknowledged) return true;
  if (awaited.endsWith('\r')) awaited.chop(1);
  return awaited.endsWith("OK") || awaited.endsWith("ER");
}

}  // namespace cal
