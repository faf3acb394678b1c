/*
 * Reads a page's query parameters from a multimap of raw byte strings and checks them. Each getter
 * returns its fallback when the value is absent or bad. Fail keeps only the first error, so a
 * caller reads all its parameters, then checks ok() once and answers 400 with error().
 */
#include "lineview/request_params.h"

namespace cal::lineview {

// Later failures are dropped, so the message always names the first bad parameter read.
void RequestParams::Fail(const char* name, const QString& why) {
  if (error_.isEmpty()) error_ = QStringLiteral("The parameter “%1” %2.").arg(QLatin1String(name), why);
}

// An absent name is not an error. A name given twice is rejected. Invalid UTF-8 is caught by a
// round trip: decoding replaces bad bytes, so re-encoding no longer equals the input.
std::optional<QString> RequestParams::Raw(const char* name) {
  const auto [first, last] = params_.equal_range(name);
  if (first == last) return std::nullopt;
  if (std::next(first) != last) {
    Fail(name, QStringLiteral("is given more than once"));
    return std::nullopt;
  }
  const QString value = QString::fromUtf8(first->second.data(), static_cast<qsizetype>(first->second.size()));
  if (value.toUtf8() != QByteArray::fromStdString(first->second)) {
    Fail(name, QStringLiteral("is not UTF-8 text"));
    return std::nullopt;
  }
  return value;
}

// Surrounding whitespace is trimmed first, so a value of only spaces counts as absent. The length
// limit counts UTF-16 code units, as QString::size does.
QString RequestParams::Text(const char* name, int longest, const QString& fallback) {
  const std::optional<QString> raw = Raw(name);
  if (!raw) return fallback;
  const QString value = raw->trimmed();
  if (value.isEmpty()) return fallback;
  if (value.size() > longest) {
    Fail(name, QStringLiteral("is longer than %1 characters").arg(longest));
    return fallback;
  }
  for (const QChar c : value) {
    if (c.category() == QChar::Other_Control) {
      Fail(name, QStringLiteral("holds a control character"));
      return fallback;
    }
  }
  return value;
}

// The value is not trimmed and must match a choice exactly, including case. The error message
// lists every choice, quoted.
QString RequestParams::Choice(const char* name, const QStringList& choices, const QString& fallback) {
  const std::optional<QString> raw = Raw(name);
  if (!raw || raw->isEmpty()) return fallback;
  if (choices.contains(*raw)) return *raw;
  QStringList quoted;
  for (const QString& c : choices) quoted << QStringLiteral("“%1”").arg(c);
  Fail(name, QStringLiteral("must be one of %1").arg(quoted.join(QStringLiteral(", "))));
  return fallback;
}

// Parsing into 64 bits lets an oversized value fail the range check instead of wrapping. After
// that check the cast to int cannot lose value.
int RequestParams::Integer(const char* name, int lowest, int highest, int fallback) {
  const std::optional<QString> raw = Raw(name);
  if (!raw || raw->isEmpty()) return fallback;
  bool ok = false;
  const qlonglong value = raw->toLongLong(&ok);
  if (!ok || value < lowest || value > highest) {
    Fail(name, QStringLiteral("must be a whole number from %1 to %2").arg(lowest).arg(highest));
    return fallback;
  }
  return static_cast<int>(value);
}

QDate RequestParams::Date(const char* name, const QDate& fallback) {
  const std::optional<QString> raw = Raw(name);
  if (!raw || raw->isEmpty()) return fallback;
  static const QDate kFirst(2000, 1, 1);
  static const QDate kLast(2099, 12, 31);
  // Requiring exactly 10 characters limits the parse to the YYYY-MM-DD form.
  const QDate date = raw->size() == 10 ? QDate::fromString(*raw, Qt::ISODate) : QDate();
  if (!date.isValid() || date < kFirst || date > kLast) {
    Fail(name, QStringLiteral("must be a date from 2000-01-01 to 2099-12-31, written YYYY-MM-DD"));
    return fallback;
  }
  return date;
}

RequestParams::Period RequestParams::Dates(const QDate& from, const QDate& to, int longest_days) {
  Period period{Date("from", from), Date("to", to)};
  // ok() covers every parameter read so far, so an earlier bad parameter also makes this return
  // the defaults.
  if (!ok()) return {from, to};
  if (period.from > period.to) {
    Fail("from", QStringLiteral("is after “to”"));
    return {from, to};
  }
  // Counting is inclusive: from 2024-03-01 to 2024-03-01 is 1 day. The default 364-day lookback
  // gives 365.
  if (period.from.daysTo(period.to) + 1 > longest_days) {
    Fail("to", QStringLiteral("makes the period longer than this page's limit of %1 days: choose a shorter period")
                   .arg(longest_days));
    return {from, to};
  }
  return period;
}

}  // namespace cal::lineview
