#pragma once

#include <QDate>
#include <QString>
#include <array>
#include <optional>

#include "metrology/meter_identity.h"
#include "metrology/point_uncertainty.h"

namespace cal {

// What a unit's report was measured with and how it was judged. It is stored with the report,
// so a reprint judges and prints as the original did, whatever the station is set to now.
struct ReferenceRecord {
  // As "*IDN?" answered (the model is MeterModel's when none did). Its serial field is not
  // kept: the reference's own number is MeterSerial.
  MeterIdentity meter;
  QString meter_serial;        // MeterSerial
  QDate meter_cal_due;         // MeterCalDue; null: not given
  double shunt_ohms = 0.001;   // ShuntOhms
  std::optional<double> shunt_uncertainty;  // ShuntUncertainty, % at k = 2; none: not counted
  QString shunt_id;            // ShuntId
  QDate shunt_cal_due;         // ShuntCalDue
  bool guarded = false;        // DecisionRule
  QString meter_certificate;   // MeterCertificate
  QString shunt_certificate;   // ShuntCertificate
  // The budget's own figures (see MeasurementSetup); a report of budget 0 or 1 has none.
  std::optional<double> meter_uncertainty_v;  // MeterUncertaintyV: % of reading, k = 2
  std::optional<double> meter_uncertainty_c;  // MeterUncertaintyC: % of reading, k = 2
  double thermal_emf_uv = 0;   // ThermalEmf: ± µV
  double shunt_drift_pct = 0;  // ShuntDrift: ± %
  double repeatability_mv = 0; // RepeatabilityV: one reply's standard deviation, mV
  double repeatability_ma = 0; // RepeatabilityC: mA
  // The report itself: its number (unique across the line, the same on every reprint), the
  // procedure that made it (the program and its version) and the budget its U came from
  // (0: its figures were not kept).
  QString report_number;
  QString procedure;
  int budget = 0;

  // The meter's set-up of the voltage table (for a unit of this rating) or the current table.
  MeasurementSetup VoltageSetup(double rated_volts) const;
  MeasurementSetup CurrentSetup() const;
  // Whether its U and TUR were kept with it (a reprint prints those, never new ones).
  bool FiguresKept() const { return budget >= 2; }

  // As the records keep it: one text a column (empty for none), in kColumns' order.
  static constexpr int kCount = 21;
  static constexpr std::array<const char*, kCount> kColumns = {
      "MeterMaker",        "MeterModel",        "MeterSerial",       "MeterFirmware",  "MeterCalDue",
      "ShuntOhms",         "ShuntUncertainty",  "ShuntId",           "ShuntCalDue",    "DecisionRule",
      "MeterCertificate",  "ShuntCertificate",  "MeterUncertaintyV", "MeterUncertaintyC", "ThermalEmf",
      "ShuntDrift",        "RepeatabilityV",    "RepeatabilityC",    "ReportNumber",   "Procedure",
      "BudgetVersion"};
  std::array<QString, kCount> Texts() const;
  static ReferenceRecord FromTexts(const std::array<QString, kCount>& texts);

  friend bool operator==(const ReferenceRecord&, const ReferenceRecord&) = default;

 private:
  MeasurementSetup Budgeted(MeasurementSetup setup, bool current) const;
};

}  // namespace cal
