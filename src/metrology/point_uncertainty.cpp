/*
 * Builds the uncertainty budget of one reading. The two factories fill a MeasurementSetup for a
 * direct voltage or for a current read as volts across a shunt. BudgetOf turns a setup and a
 * reading into standard-uncertainty terms. UncertaintyOf combines those terms by root sum of
 * squares, doubles the result (k = 2), and divides the band half-width by it.
 */
#include "metrology/point_uncertainty.h"

#include <cmath>
#include <numeric>

namespace cal {

MeasurementSetup MeasurementSetup::Voltage(const ReferenceAccuracy* reference, double rated_volts) {
  MeasurementSetup setup;
  setup.reference = reference;
  setup.range_argument = rated_volts;  // ":CONF:VOLT:DC <rating>,0.01"
  setup.resolution = 0.01;
  setup.noise_range_pct = 0.01;
  setup.display_step = 0.01;
  setup.output_step = 0.01;
  return setup;
}

MeasurementSetup MeasurementSetup::Current(const ReferenceAccuracy* reference, double shunt_ohms,
                                           std::optional<double> shunt_pct) {
  MeasurementSetup setup;
  setup.reference = reference;
  setup.range_argument = 1.0;  // ":CONF:VOLT:DC 1,0.000001"
  setup.resolution = 0.000001;
  setup.display_step = 0.001;
  setup.output_step = 0.001;
  setup.shunt_ohms = shunt_ohms;
  setup.shunt_pct = shunt_pct;
  return setup;
}

QString ExpandedText(double expanded) {
  // (A hair below the next tenth is taken as on it: 14.2 mV held as 14.2000000001 stays 14.2.)
  return QString::number(std::ceil(expanded * 10000.0 - 1e-6) / 10.0, 'f', 1);
}

QString TurText(double tur) {
  // Truncated, not rounded: 9.97 gives "9.9" and 12.6 gives "12".
  if (tur >= 10.0) return QString::number(std::floor(tur), 'f', 0);
  return QString::number(std::floor(tur * 10.0) / 10.0, 'f', 1);
}

std::optional<double> SpreadOfMean(const std::vector<double>& replies) {
  const auto n = static_cast<double>(replies.size());
  if (replies.size() < 2) return std::nullopt;
  const double mean = std::accumulate(replies.begin(), replies.end(), 0.0) / n;
  double squares = 0;
  for (double r : replies) squares += (r - mean) * (r - mean);
  // Sample deviation over sqrt(n): replies 1.0 and 1.2 give s = 0.1414 and a spread of 0.1.
  return std::sqrt(squares / (n - 1.0)) / std::sqrt(n);
}

std::optional<std::vector<BudgetTerm>> BudgetOf(const MeasurementSetup& setup, double reading,
                                                std::optional<double> spread) {
  if (setup.reference == nullptr) return std::nullopt;
  const std::optional<RangeAccuracy> range = setup.reference->RangeFor(setup.range_argument);
  if (!range) return std::nullopt;
  // Each term is a standard uncertainty: a k = 2 figure is halved, and a rectangular limit is
  // divided by sqrt(3).
  const double rectangular = std::sqrt(3.0);
  // What the meter sees, in volts, and back to the table's unit.
  const double per_volt = setup.shunt_ohms > 0 ? 1.0 / setup.shunt_ohms : 1.0;
  // A 1 A reading through 0.01 Ω is 0.01 V at the meter; per_volt turns the volt terms back into
  // amperes.
  const double meter_volts = std::fabs(reading) / per_volt;
  const bool complete = setup.budget >= 2;
  std::vector<BudgetTerm> terms;
  auto add = [&terms](const QString& name, double standard) {
    // Zero terms are left out, so an unset field adds nothing.
    if (standard > 0) terms.push_back({name, standard});
  };
  const double range_part = range->range_pct * range->range / 100.0;
  if (complete && setup.meter_certificate_pct) {
    add(QStringLiteral("meter, its certificate (% of reading, k = 2)"),
        *setup.meter_certificate_pct * meter_volts / 100.0 / 2.0 * per_volt);
    add(QStringLiteral("meter, maker's % of range"), range_part / rectangular * per_volt);
  } else {
    add(QStringLiteral("meter, maker's accuracy"),
        (range->reading_pct * meter_volts / 100.0 + range_part) / rectangular * per_volt);
  }
  const double meter_step = setup.resolution * per_volt;
  add(QStringLiteral("meter resolution"), meter_step / 2.0 / rectangular);
  // The Output is rounded again where its step is coarser than the meter's (10 mΩ: 0.1 mA
  // read, 1 mA kept); the same step counts once.
  if (complete && setup.output_step > meter_step * (1.0 + 1e-9)) {
    add(QStringLiteral("Output rounding"), setup.output_step / 2.0 / rectangular);
  }
  add(QStringLiteral("meter noise"), setup.noise_range_pct * range->range / 100.0 / rectangular * per_volt);
  add(QStringLiteral("display step"), setup.display_step / 2.0 / rectangular);
  if (setup.shunt_pct) add(QStringLiteral("shunt (k = 2)"), std::fabs(reading) * *setup.shunt_pct / 100.0 / 2.0);
  if (complete) {
    if (setup.shunt_ohms > 0) {
      add(QStringLiteral("thermal EMF at the shunt"), setup.thermal_emf_volts * per_volt / rectangular);
      add(QStringLiteral("shunt drift and temperature"), std::fabs(reading) * setup.shunt_drift_pct / 100.0 / rectangular);
    }
    add(spread ? QStringLiteral("repeatability (Type A, its replies)") : QStringLiteral("repeatability (one reply)"),
        spread.value_or(setup.repeatability));
  }
  return terms;
}

std::optional<PointUncertainty> UncertaintyOf(const MeasurementSetup& setup, double band_half_width, double reading,
                                              std::optional<double> spread) {
  const std::optional<std::vector<BudgetTerm>> terms = BudgetOf(setup, reading, spread);
  if (!terms) return std::nullopt;
  double squares = 0;
  for (const BudgetTerm& t : *terms) squares += t.standard * t.standard;
  const double expanded = 2.0 * std::sqrt(squares);
  // Terms of 3 mV and 4 mV give 2 × 5 = 10 mV; a 50 mV half-width then gives a ratio of 5.
  return PointUncertainty{expanded, band_half_width / expanded};
}

}  // namespace cal
