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

  // The meter's set-up of the voltage table (for a unit of this rating) or the current table.
  MeasurementSetup VoltageSetup(double rated_volts) const;
  MeasurementSetup CurrentSetup() const;

  // As the records keep it: one text a column (empty for none), in kColumns' order.
  static constexpr int kCount = 10;
  static constexpr std::array<const char*, kCount> kColumns = {
      "MeterMaker", "MeterModel",  "MeterSerial", "MeterFirmware", "MeterCalDue",
      "ShuntOhms",  "ShuntUncertainty", "ShuntId", "ShuntCalDue",  "DecisionRule"};
  std::array<QString, kCount> Texts() const;
  static ReferenceRecord FromTexts(const std::array<QString, kCount>& texts);

  friend bool operator==(const ReferenceRecord&, const ReferenceRecord&) = default;
};

}  // namespace cal
