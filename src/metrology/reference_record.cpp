#include "metrology/reference_record.h"

namespace cal {

namespace {

QString DateText(const QDate& date) { return date.isValid() ? date.toString(Qt::ISODate) : QString(); }

}  // namespace

MeasurementSetup ReferenceRecord::VoltageSetup(double rated_volts) const {
  return MeasurementSetup::Voltage(FindReferenceAccuracy(meter.model.toStdString()), rated_volts);
}

MeasurementSetup ReferenceRecord::CurrentSetup() const {
  return MeasurementSetup::Current(FindReferenceAccuracy(meter.model.toStdString()), shunt_ohms, shunt_uncertainty);
}

std::array<QString, ReferenceRecord::kCount> ReferenceRecord::Texts() const {
  return {meter.maker,
          meter.model,
          meter_serial,
          meter.firmware,
          DateText(meter_cal_due),
          QString::number(shunt_ohms, 'g', 12),
          shunt_uncertainty ? QString::number(*shunt_uncertainty, 'g', 12) : QString(),
          shunt_id,
          DateText(shunt_cal_due),
          guarded ? QStringLiteral("guarded") : QStringLiteral("simple")};
}

ReferenceRecord ReferenceRecord::FromTexts(const std::array<QString, kCount>& t) {
  ReferenceRecord r;
  r.meter.maker = t[0];
  r.meter.model = t[1];
  r.meter_serial = t[2];
  r.meter.firmware = t[3];
  r.meter_cal_due = QDate::fromString(t[4], Qt::ISODate);
  bool ok = false;
  if (const double ohms = t[5].toDouble(&ok); ok && ohms > 0) r.shunt_ohms = ohms;
  if (const double pct = t[6].toDouble(&ok); ok && pct >= 0) r.shunt_uncertainty = pct;
  r.shunt_id = t[7];
  r.shunt_cal_due = QDate::fromString(t[8], Qt::ISODate);
  r.guarded = t[9] == u"guarded";
  return r;
}

}  // namespace cal
