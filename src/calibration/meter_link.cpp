#include "calibration/meter_link.h"

#include <cmath>

#include "base/number_rules.h"

namespace cal {

MeterLink::Reading MeterLink::Query(const QString& command, float time_limit) {
  Reading reading;
  PortExchange::Session session = exchange_.Start(command.toLatin1() + '\n', time_limit);
  if (!session.sent()) return reading;
  SerialTransport& port = exchange_.port();
  // A reading is whole at its line feed: bytes before it wait for the rest (a reply cut at
  // the time limit, "+9.50000000E-0", is no reading), and the next attempt reads on.
  QByteArray pending;
  bool unreadable = false;  // a line came that holds no number
  for (int attempt = 0; attempt < 4; ++attempt) {
    pending += session.Read([&] { return port.Peek().contains('\n'); });
    for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
      const QByteArray line = pending.left(end + 1);
      reading = ReadReply(line, reading);
      unreadable = unreadable || (!line.trimmed().isEmpty() && !LeadingNumber(QString::fromLatin1(line.trimmed())));
      pending.remove(0, end + 1);
      if (reading.value > 0.0f) return reading;
    }
    if (waiter_.flags().step_failed) break;
  }
  if (unreadable && reading.value < 0.0f) {
    session.set_outcome(ExchangeOutcome::kMalformed);
  } else if (!command.contains(u'?') && session.outcome() == ExchangeOutcome::kTimedOut && reading.value < 0.0f) {
    session.set_outcome(ExchangeOutcome::kComplete);  // a setting command: its silence is its answer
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
