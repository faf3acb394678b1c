/*
 * Turns a stored ReferenceRecord into the measurement set-ups its report is judged with, and
 * converts it to and from one text per column. VoltageSetup and CurrentSetup look up the meter's
 * accuracy row by model and build the base set-up. Budgeted then lays the record's own figures
 * over it, so a reprint uses what was kept with the report and not the station's present settings.
 * Texts and FromTexts mirror each other in kColumns' order, and FromTexts drops numbers that are
 * unreadable or negative.
 */
#include "metrology/reference_record.h"

namespace cal {

namespace {

QString DateText(const QDate& date) { return date.isValid() ? date.toString(Qt::ISODate) : QString(); }
QString NumberText(double n) { return QString::number(n, 'g', 12); }
QString OptionalText(const std::optional<double>& n) { return n ? NumberText(*n) : QString(); }

// Text that is no number, or is negative, gives none; "-0.5" and "abc" both come back empty.
std::optional<double> NotBelowZero(const QString& text) {
  bool ok = false;
  const double n = text.toDouble(&ok);
  return ok && n >= 0 ? std::optional(n) : std::nullopt;
}

}  // namespace

MeasurementSetup ReferenceRecord::Budgeted(MeasurementSetup setup, bool current) const {
  // A report of budget 0 was judged with the first budget; its figures were not kept.
  setup.budget = budget == 0 ? 1 : budget;
  // The certificate figure is chosen per table. Where it is none, the maker's % of reading stays
  // in the budget.
  setup.meter_certificate_pct = current ? meter_uncertainty_c : meter_uncertainty_v;
  // Stored in µV, the set-up wants volts: 5 µV becomes 5e-6 V.
  setup.thermal_emf_volts = thermal_emf_uv * 1e-6;
  setup.shunt_drift_pct = shunt_drift_pct;
  // Stored in mV or mA, the set-up wants table units: 0.2 mA becomes 0.0002 A.
  setup.repeatability = current ? repeatability_ma / 1000.0 : repeatability_mv / 1000.0;
  return setup;
}

MeasurementSetup ReferenceRecord::VoltageSetup(double rated_volts) const {
  // An unknown model gives a null reference, and BudgetOf then yields no terms for this set-up.
  return Budgeted(MeasurementSetup::Voltage(FindReferenceAccuracy(meter.model.toStdString()), rated_volts), false);
}

MeasurementSetup ReferenceRecord::CurrentSetup() const {
  return Budgeted(MeasurementSetup::Current(FindReferenceAccuracy(meter.model.toStdString()), shunt_ohms, shunt_uncertainty),
                  true);
}

std::array<QString, ReferenceRecord::kCount> ReferenceRecord::Texts() const {
  return {meter.maker,
          meter.model,
          meter_serial,
          meter.firmware,
          DateText(meter_cal_due),
          NumberText(shunt_ohms),
          OptionalText(shunt_uncertainty),
          shunt_id,
          DateText(shunt_cal_due),
          guarded ? QStringLiteral("guarded") : QStringLiteral("simple"),
          meter_certificate,
          shunt_certificate,
          OptionalText(meter_uncertainty_v),
          OptionalText(meter_uncertainty_c),
          NumberText(thermal_emf_uv),
          NumberText(shunt_drift_pct),
          NumberText(repeatability_mv),
          NumberText(repeatability_ma),
          report_number,
          procedure,
          budget > 0 ? QString::number(budget) : QString()};
}

ReferenceRecord ReferenceRecord::FromTexts(const std::array<QString, kCount>& t) {
  ReferenceRecord r;
  r.meter.maker = t[0];
  r.meter.model = t[1];
  r.meter_serial = t[2];
  r.meter.firmware = t[3];
  r.meter_cal_due = QDate::fromString(t[4], Qt::ISODate);
  // A zero or unreadable shunt keeps the default 0.001 Ω, because 0 would mean that the meter
  // reads the output's volts.
  if (const std::optional<double> ohms = NotBelowZero(t[5]); ohms && *ohms > 0) r.shunt_ohms = *ohms;
  r.shunt_uncertainty = NotBelowZero(t[6]);
  r.shunt_id = t[7];
  r.shunt_cal_due = QDate::fromString(t[8], Qt::ISODate);
  // Any text other than "guarded" reads as the simple rule.
  r.guarded = t[9] == u"guarded";
  r.meter_certificate = t[10];
  r.shunt_certificate = t[11];
  r.meter_uncertainty_v = NotBelowZero(t[12]);
  r.meter_uncertainty_c = NotBelowZero(t[13]);
  // Missing or negative figures read as 0, not as none.
  r.thermal_emf_uv = NotBelowZero(t[14]).value_or(0);
  r.shunt_drift_pct = NotBelowZero(t[15]).value_or(0);
  r.repeatability_mv = NotBelowZero(t[16]).value_or(0);
  r.repeatability_ma = NotBelowZero(t[17]).value_or(0);
  r.report_number = t[18];
  r.procedure = t[19];
  r.budget = t[20].toInt();
  return r;
}

}  // namespace cal
