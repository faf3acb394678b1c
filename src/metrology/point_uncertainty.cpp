#include "metrology/point_uncertainty.h"

#include <cmath>

namespace cal {

MeasurementSetup MeasurementSetup::Voltage(const ReferenceAccuracy* reference, double rated_volts) {
  MeasurementSetup setup;
  setup.reference = reference;
  setup.range_argument = rated_volts;  // ":CONF:VOLT:DC <rating>,0.01"
  setup.resolution = 0.01;
  setup.noise_range_pct = 0.01;
  setup.display_step = 0.01;
  return setup;
}

MeasurementSetup MeasurementSetup::Current(const ReferenceAccuracy* reference, double shunt_ohms,
                                           std::optional<double> shunt_pct) {
  MeasurementSetup setup;
  setup.reference = reference;
  setup.range_argument = 1.0;  // ":CONF:VOLT:DC 1,0.000001"
  setup.resolution = 0.000001;
  setup.display_step = 0.001;
  setup.shunt_ohms = shunt_ohms;
  setup.shunt_pct = shunt_pct;
  return setup;
}

QString ExpandedText(double expanded) {
  // (A hair below the next tenth is taken as on it: 14.2 mV held as 14.2000000001 stays 14.2.)
  return QString::number(std::ceil(expanded * 10000.0 - 1e-6) / 10.0, 'f', 1);
}

QString TurText(double tur) {
  if (tur >= 10.0) return QString::number(std::floor(tur), 'f', 0);
  return QString::number(std::floor(tur * 10.0) / 10.0, 'f', 1);
}

std::optional<PointUncertainty> UncertaintyOf(const MeasurementSetup& setup, double band_half_width, double reading) {
  if (setup.reference == nullptr) return std::nullopt;
  const std::optional<RangeAccuracy> range = setup.reference->RangeFor(setup.range_argument);
  if (!range) return std::nullopt;
  const double rectangular = std::sqrt(3.0);
  // What the meter sees, in volts, and back to the table's unit.
  const double per_volt = setup.shunt_ohms > 0 ? 1.0 / setup.shunt_ohms : 1.0;
  const double meter_volts = reading / per_volt;
  const double reference =
      (range->reading_pct * std::fabs(meter_volts) + range->range_pct * range->range) / 100.0 / rectangular;
  const double resolution = setup.resolution / 2.0 / rectangular;
  const double noise = setup.noise_range_pct * range->range / 100.0 / rectangular;
  const double display_step = setup.display_step / 2.0 / rectangular;
  const double shunt = setup.shunt_pct ? std::fabs(reading) * *setup.shunt_pct / 100.0 / 2.0 : 0.0;
  const double meter = std::hypot(reference, resolution, noise) * per_volt;
  const double standard = std::sqrt(meter * meter + display_step * display_step + shunt * shunt);
  const double expanded = 2.0 * standard;
  return PointUncertainty{expanded, band_half_width / expanded};
}

}  // namespace cal
