#include "calibration/meter_link.h"

#include <cmath>

#include "base/number_rules.h"

namespace cal {

MeterLink::Reading MeterLink::Query(const QString& command, float time_limit) {
  Reading reading;
  PortExchange::Session session = exchange_.Start(command.toLatin1() + '\n', time_limit);
  if (!session.sent()) return reading;
  SerialTransport& port = exchange_.port();
  for (int attempt = 0; attempt < 4; ++attempt) {
    // A reading is whole at its line feed; it stays in the port until read.
    reading = ReadReply(session.Read([&] { return port.Peek().contains('\n'); }), reading);
    if (reading.value > 0.0f || waiter_.flags().step_failed) break;
  }
  return reading;
}

QString MeterLink::QueryText(const QString& command, float time_limit) {
  PortExchange::Session session = exchange_.Start(command.toLatin1() + '\n', time_limit);
  if (!session.sent()) return {};
  SerialTransport& port = exchange_.port();
  return QString::fromLatin1(session.Read([&] { return port.Peek().contains('\n'); })).trimmed();
}

MeterLink::Reading MeterLink::ReadReply(const QByteArray& reply, Reading earlier) {
  const QByteArray text = reply.trimmed();
  if (text.isEmpty()) return Reading{};
  Reading reading = earlier;
  if (const std::optional<double> value = LeadingNumber(QString::fromLatin1(text))) {
    reading.value = static_cast<float>(std::fabs(*value));
    reading.has_exponent = text.contains('E') || text.contains('e');
  }
  return reading;
}

}  // namespace cal
