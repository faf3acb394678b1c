/*
 * Writes one tab-separated line per device exchange or station marker to a DayLog, and parses such
 * lines back. Every line starts with the ISO wall time with milliseconds, the monotonic seconds to
 * three decimals and the port. An exchange adds the escaped sent and received bytes, the elapsed
 * milliseconds and the outcome text. A marker uses port "*" and updates the last unit named.
 * Nothing is written while the log is null or disabled.
 */
#include "link/exchange_trace.h"

#include <QRegularExpression>
#include <array>
#include <cmath>

namespace cal {

namespace {
// The order must match ExchangeOutcome, since OutcomeText indexes this array by the enumerator's
// value.
constexpr std::array<const char*, 4> kOutcomes = {"complete", "timed out", "malformed", "port error"};
constexpr char kMarkerPort[] = "*";
}  // namespace

QString OutcomeText(ExchangeOutcome outcome) { return QLatin1String(kOutcomes[static_cast<size_t>(outcome)]); }

ExchangeTrace::ExchangeTrace(DayLog* log, std::function<QDateTime()> now_wall, std::function<double()> now_monotonic)
    : log_(log), now_wall_(std::move(now_wall)), now_monotonic_(std::move(now_monotonic)) {}

void ExchangeTrace::Exchange(const QString& port, double started, const QByteArray& sent, const QByteArray& received,
                             ExchangeOutcome outcome) {
  if (!enabled()) return;
  // started must come from the same monotonic clock: 12.0 started and 12.2504 now give 250 ms.
  const int ms = static_cast<int>(std::lround((now_monotonic_() - started) * 1000.0));
  Write(port, {QStringLiteral("> ") + Escape(sent), QStringLiteral("< ") + Escape(received),
               QStringLiteral("%1 ms").arg(ms), OutcomeText(outcome)});
}

QString ExchangeTrace::UnitNamed(const QString& marker) {
  // Only these three prefixes name a unit. "verdict PASS: unit X" yields "X".
  static const QRegularExpression kNames(QStringLiteral("^(?:unit |stage \\d start: unit |verdict \\w+: unit )(.*)$"));
  const QRegularExpressionMatch m = kNames.match(marker);
  return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

void ExchangeTrace::Marker(const QString& text) {
  if (!enabled()) return;
  // A marker naming no unit leaves last_unit_ as it was.
  if (const QString unit = UnitNamed(text); !unit.isEmpty()) last_unit_ = unit;
  // Marker text is escaped like device bytes, so a tab or newline in it cannot split the line.
  Write(QLatin1String(kMarkerPort), {Escape(text.toUtf8())});
}

// Wall time is read once, so the line's timestamp and the file's date agree. The prepends run in
// reverse to give wall, monotonic, port, then the fields.
void ExchangeTrace::Write(const QString& port, QStringList fields) {
  const QDateTime wall = now_wall_();
  fields.prepend(port);
  fields.prepend(QString::number(now_monotonic_(), 'f', 3));
  fields.prepend(wall.toString(Qt::ISODateWithMs));
  log_->Append(wall.date(), fields.join(u'\t').toUtf8());
}

QString ExchangeTrace::Escape(const QByteArray& bytes) {
  QString text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    switch (b) {
      case '\\': text += QLatin1String("\\\\"); break;
      case '\t': text += QLatin1String("\\t"); break;
      case '\r': text += QLatin1String("\\r"); break;
      case '\n': text += QLatin1String("\\n"); break;
      default:
        if (b >= 0x20 && b < 0x7f) {
          text += QLatin1Char(c);
        } else {
          // Bytes 0x07 and 0xC3 become "\x07" and "\xc3". Non-ASCII UTF-8 in a marker ends up as
          // one escape per byte.
          text += QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
        }
    }
  }
  return text;
}

std::optional<ExchangeTrace::Line> ExchangeTrace::Parse(const QByteArray& text) {
  const QStringList fields = QString::fromUtf8(text).split(u'\t');
  // Every line needs wall, monotonic, port and at least one more field. A marker keeps only the
  // fourth.
  if (fields.size() < 4) return std::nullopt;
  Line line;
  line.wall = fields[0];
  bool ok = false;
  line.monotonic = fields[1].toDouble(&ok);
  if (!ok) return std::nullopt;
  line.port = fields[2];
  if (line.is_marker()) {
    line.marker = fields[3];
    return line;
  }
  // An exchange line needs exactly seven fields, with the "> " and "< " prefixes in place.
  if (fields.size() != 7 || !fields[3].startsWith(u"> ") || !fields[4].startsWith(u"< ")) return std::nullopt;
  line.sent = fields[3].mid(2);
  line.received = fields[4].mid(2);
  // "250 ms" gives 250. A non-number rejects the line.
  line.ms = QString(fields[5]).remove(QStringLiteral(" ms")).toInt(&ok);
  line.outcome = fields[6];
  if (!ok) return std::nullopt;
  return line;
}

}  // namespace cal
