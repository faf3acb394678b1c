#pragma once

#include <QString>
#include <optional>

#include "metrology/reference_accuracy.h"

namespace cal {

// The expanded uncertainty U (k = 2) of one verified point and its test uncertainty ratio:
// the point's accuracy-band half-width over U.
struct PointUncertainty {
  double expanded;  // volts or amperes
  double tur;
};

// How a table is measured: the meter's set-up (its range argument and resolution) and, for
// the current table, the shunt the meter reads.
struct MeasurementSetup {
  const ReferenceAccuracy* reference = nullptr;
  double range_argument = 0;  // volts, the set-up command's first argument
  double resolution = 0;      // volts, its second
  // The meter's added noise at that resolution, in % of range. An assumption for 4½ digits
  // (0.01 V on the 100 V range: 0.01 %), to be confirmed against the meter's manual.
  double noise_range_pct = 0;
  double display_step = 0;    // the unit's display: 0.01 V or 0.001 A
  double shunt_ohms = 0;      // 0: the meter reads the output's volts themselves
  std::optional<double> shunt_pct;  // the shunt's uncertainty, % at k = 2; none: not counted

  // The set-ups of the voltage and the current table.
  static MeasurementSetup Voltage(const ReferenceAccuracy* reference, double rated_volts);
  static MeasurementSetup Current(const ReferenceAccuracy* reference, double shunt_ohms, std::optional<double> shunt_pct);
};

// U and TUR as shown and printed, never flattering: U rounded up to 0.1 mV (mA), TUR rounded
// down, to 0.1 below 10:1 and whole from there ("14.2", "3.9").
QString ExpandedText(double expanded);
QString TurText(double tur);

// U and TUR of a point read as `reading` (volts or amperes) and judged within ± `band_half_width`;
// none when the reference is unknown or its range is exceeded. Each contribution is a
// maker's limit or a half-step, taken as rectangular (÷ √3), the shunt's given at k = 2 (÷ 2).
std::optional<PointUncertainty> UncertaintyOf(const MeasurementSetup& setup, double band_half_width, double reading);

}  // namespace cal
