/*
 * Answers SCPI frames as a meter that reads the supply model's output voltage. OnFrame handles
 * remote, local and configuration first; these answer nothing. After that it answers only in
 * remote. A reading samples the supply at the end of the integration time, adds noise in whole
 * resolution steps, and FormatReading writes the result in exponent form.
 */
#include "meter_model.h"

#include <QList>
#include <cmath>
#include <cstdio>

namespace cal {

MeterModel::MeterModel(SupplyModel& supply, uint32_t seed) : supply_(supply), noise_(seed) {}

QByteArray MeterModel::FormatReading(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.8E", value);
  return QByteArray(text);
}

std::optional<DeviceReply> MeterModel::OnFrame(const QByteArray& frame, double now) {
  // Trimming drops the carriage return before the line feed, and upper-casing makes commands
  // case-blind.
  const QByteArray line = frame.trimmed().toUpper();
  if (line == ":SYST:REM") {
    if (!faults_.stays_local) remote_ = true;
    return std::nullopt;
  }
  if (line == ":SYST:LOC" || line == ":SYST:LOCAL") {
    remote_ = false;
    return std::nullopt;
  }
  if (line.startsWith(":CONF:VOLT:DC ")) {
    const QList<QByteArray> args = line.mid(14).split(',');
    bool range_ok = false, resolution_ok = false;
    const double range = args.value(0).trimmed().toDouble(&range_ok);
    const double resolution = args.value(1).trimmed().toDouble(&resolution_ok);
    // A bad or missing range or resolution leaves the previous pair in place.
    if (range_ok && resolution_ok && range > 0 && resolution > 0) {
      range_ = range;
      resolution_ = resolution;
    }
    return std::nullopt;
  }
  if (!remote_ || faults_.silent) return std::nullopt;
  if (line == "*IDN?") {
    if (faults_.no_identity) return std::nullopt;
    return DeviceReply{QByteArray(faults_.other_model ? kOtherIdentity : kIdentity) + "\r\n", 0.01};
  }
  if (line != ":READ?") return std::nullopt;

  // Resolution over range below 1e-5 selects the slow integration: the defaults 1e-4 over 1000
  // give 1e-7, so slow, while 5e-4 over 10 gives 5e-5, so fast.
  const double integration =
      resolution_ / range_ < 1e-5 ? kSlowIntegration : kFastIntegration;
  double value = supply_.OutputVolts(now + integration);
  const int counts = std::uniform_int_distribution<int>(-2, 2)(noise_);
  // For example, 12.00034 at 1e-4 is 120003.4 steps; plus 1 count that is 120004.4, which rounds
  // to 120004, giving 12.0004.
  value = std::round(value / resolution_ + counts) * resolution_;
  // Beyond 120 % of the range, the reading becomes the overload value.
  if (faults_.out_of_range || std::fabs(value) > range_ * 1.2) value = kOverload;
  return DeviceReply{FormatReading(value) + "\r\n", integration};
}

}  // namespace cal
