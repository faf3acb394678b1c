// The figures of measurement.md's table: for each model, the TUR each table's points promise
// before they are measured (as the status bar shows them), with the station's default budget
// and a 0.02 % shunt of 1 mOhm and of 10 mOhm.
#include <cstdio>

#include "calibration/stage_context.h"
#include "link/supply_models.h"
#include "tables/test_table.h"

namespace {

using cal::TestTable;

// "0.25 A 1.2, 5.00 A 6.2, 9.99 A 11.6; 12 of 40 below 4:1, lowest 0.8 at 0.50 A"
QString Figures(TestTable::Kind kind, float rated, const cal::MeasurementSetup& setup) {
  const auto points = TestTable::PointFigures(kind, rated, cal::kReportSpots, setup);
  if (points.empty()) return QStringLiteral("no U");
  const char* unit = kind == TestTable::Kind::kVoltage ? "V" : "A";
  QStringList shown;
  for (size_t i : {size_t{0}, points.size() / 2 - 1, points.size() - 1}) {
    shown << QStringLiteral("%1 %2 %3").arg(points[i].setting, QLatin1String(unit), cal::TurText(points[i].tur));
  }
  int below = 0;
  const TestTable::PointFigure* lowest = &points.front();
  for (const auto& p : points) {
    below += p.tur < 4.0;
    if (p.tur < lowest->tur) lowest = &p;
  }
  return shown.join(QStringLiteral(", ")) + QStringLiteral("; %1 of %2 below 4:1, lowest %3 at %4 %5")
                                                .arg(below)
                                                .arg(points.size())
                                                .arg(cal::TurText(lowest->tur), lowest->setting, QLatin1String(unit));
}

}  // namespace

int main() {
  cal::StationConfig config;  // the defaults of Calibration.ini
  config.shunt_uncertainty = 0.02;
  cal::ReferenceRecord r;
  r.meter.model = config.meter_model;
  r.shunt_uncertainty = config.shunt_uncertainty;
  r.thermal_emf_uv = config.thermal_emf_uv;
  r.shunt_drift_pct = config.shunt_drift_pct;
  r.repeatability_mv = config.repeatability_mv;
  r.repeatability_ma = config.repeatability_ma;
  r.budget = cal::kBudgetVersion;
  std::printf("budget_table: TUR before measurement, uncertainty budget %d, ShuntUncertainty 0.02 %%\n", r.budget);
  for (const cal::SupplyModelInfo& model : cal::kSupplyModels) {
    std::printf("%s\n  voltage: %s\n", model.name,
                qPrintable(Figures(TestTable::Kind::kVoltage, model.rated_volts, r.VoltageSetup(model.rated_volts))));
    for (double ohms : {0.001, 0.01}) {
      r.shunt_ohms = ohms;
      std::printf("  current, %g Ohm: %s\n", ohms,
                  qPrintable(Figures(TestTable::Kind::kCurrent, model.rated_amps, r.CurrentSetup())));
    }
  }
  return 0;
}
