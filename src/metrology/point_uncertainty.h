#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "metrology/reference_accuracy.h"

namespace cal {

// The version of the budget below. A report keeps the version its U and TUR were made with;
// 0 marks a report saved before they were kept (its figures were never stored).
//   1: the meter's maker figures, its resolution and noise, the display's step, the shunt.
//   2: adds the Output's rounding where it is coarser than the meter's step, repeatability
//      (Type A), thermal EMF and drift at the shunt, the meter's certificate.
inline constexpr int kBudgetVersion = 2;

// The meter's replies a verified point is the mean of.
inline constexpr int kRepliesPerPoint = 3;

// The expanded uncertainty U (k = 2) of one verified point and its test uncertainty ratio:
// the point's accuracy-band half-width over U.
struct PointUncertainty {
  double expanded;  // volts or amperes
  double tur;
  friend bool operator==(const PointUncertainty&, const PointUncertainty&) = default;
};

// How a table is measured: the meter's set-up (its range argument and resolution) and, for
// the current table, the shunt the meter reads.
struct MeasurementSetup {
  const ReferenceAccuracy* reference = nullptr;
  int budget = kBudgetVersion;
  double range_argument = 0;  // volts, the set-up command's first argument
  double resolution = 0;      // volts, its second
  // The meter's added noise at that resolution, in % of range. An assumption for 4½ digits
  // (0.01 V on the 100 V range: 0.01 %), to be confirmed against the meter's manual.
  double noise_range_pct = 0;
  double display_step = 0;    // the unit's display: 0.01 V or 0.001 A
  double output_step = 0;     // the Output cell's rounding: 0.01 V or 0.001 A
  double shunt_ohms = 0;      // 0: the meter reads the output's volts themselves
  std::optional<double> shunt_pct;  // the shunt's uncertainty, % at k = 2; none: not counted
  // The meter's certificate, % of reading at k = 2, in place of the maker's % of reading
  // (its % of range stays: a certificate's figure at a point says nothing of the offset).
  std::optional<double> meter_certificate_pct;
  double thermal_emf_volts = 0;  // ± at the shunt's terminals
  double shunt_drift_pct = 0;    // ± the shunt's drift since its calibration and its temperature
  // One reply's standard deviation (table units), where a point has a single reply.
  double repeatability = 0;

  // The set-ups of the voltage and the current table.
  static MeasurementSetup Voltage(const ReferenceAccuracy* reference, double rated_volts);
  static MeasurementSetup Current(const ReferenceAccuracy* reference, double shunt_ohms, std::optional<double> shunt_pct);
};

// U and TUR as shown and printed, never flattering: U rounded up to 0.1 mV (mA), TUR rounded
// down, to 0.1 below 10:1 and whole from there ("14.2", "3.9").
QString ExpandedText(double expanded);
QString TurText(double tur);

// One contribution to a point's U: its name and standard uncertainty (volts or amperes).
struct BudgetTerm {
  QString name;
  double standard;
};

// The spread of a point's replies as Type A: the standard deviation of their mean (table
// units); none for fewer than two.
std::optional<double> SpreadOfMean(const std::vector<double>& replies);

// The contributions to the U of a point read as `reading` (volts or amperes); none when the
// reference is unknown or its range is exceeded. A maker's limit, a half-step or a ± bound is
// rectangular (÷ √3), a certificate's figure at k = 2 (÷ 2). `spread` is the Type A of the
// point's replies (SpreadOfMean); without it a single reply's repeatability counts.
std::optional<std::vector<BudgetTerm>> BudgetOf(const MeasurementSetup& setup, double reading,
                                                std::optional<double> spread = std::nullopt);

// U and TUR of a point read as `reading` and judged within ± `band_half_width`.
std::optional<PointUncertainty> UncertaintyOf(const MeasurementSetup& setup, double band_half_width, double reading,
                                              std::optional<double> spread = std::nullopt);

}  // namespace cal
