#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

#include "base/day_log.h"

namespace cal {

// How an exchange with a device ended, as the trace tells it.
enum class ExchangeOutcome { kComplete, kTimedOut, kMalformed, kPortError };
QString OutcomeText(ExchangeOutcome outcome);

// The day's exchange trace: one line an exchange with the supply or the meter (monotonic and
// wall time, port, the bytes both ways, how long the reply took, how it ended) and markers of
// what the station did (stages, Stop, the unit, the verdict), so that what was said on the wire
// can be read without a debugger. Lines go to a DayLog: the trace never holds an exchange.
class ExchangeTrace {
 public:
  // A line of the trace read back: an exchange, or a marker (port "*").
  struct Line {
    QString wall;
    double monotonic = 0.0;
    QString port;
    QString sent;
    QString received;
    int ms = 0;
    QString outcome;
    QString marker;
    bool is_marker() const { return port == u"*"; }
    bool failed() const { return !is_marker() && outcome != OutcomeText(ExchangeOutcome::kComplete); }
  };

  // log may be null or off: nothing is traced. now_wall: the station's wall clock;
  // now_monotonic: its monotonic seconds (virtual in tests).
  ExchangeTrace(DayLog* log, std::function<QDateTime()> now_wall, std::function<double()> now_monotonic);

  bool enabled() const { return log_ != nullptr && log_->enabled(); }
  void set_log(DayLog* log) { log_ = log; }
  void Exchange(const QString& port, double started, const QByteArray& sent, const QByteArray& received,
                ExchangeOutcome outcome);
  void Marker(const QString& text);

  // Bytes as text: printable ASCII as it is, a backslash, tab, CR and LF as \\, \t, \r, \n,
  // any other byte as \xHH.
  static QString Escape(const QByteArray& bytes);
  // The unit a marker names ("unit KV…", "stage 2 start: unit KV…", "verdict PASS: unit KV…"),
  // empty for a marker that names none.
  static QString UnitNamed(const QString& marker);
  // The unit the last marker that named one named.
  const QString& last_unit() const { return last_unit_; }
  static std::optional<Line> Parse(const QByteArray& line);

 private:
  void Write(const QString& port, QStringList fields);

  DayLog* log_;
  std::function<QDateTime()> now_wall_;
  std::function<double()> now_monotonic_;
  QString last_unit_;
};

}  // namespace cal
