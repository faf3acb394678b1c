#include "calibration/stage_context.h"

#include <QDate>

#include "base/logging.h"
#include "base/number_rules.h"

namespace cal {

void StageContext::Fail(const QString& text, const QString& cause) {
  Fail(text);
  Tell(cause);
}

void StageContext::Tell(const QString& text) {
  qCWarning(lcCalibration).noquote() << text;
  if (wizard.stop_pressed) return;
  status_prompt = text;
  Changed();
  ui.ShowMessage(text);
}

void StageContext::FailExchange(const QString& text, const QString& what, const QString& reply) {
  Fail(text, ExchangeCause(what, reply));
}

QString StageContext::ExchangeCause(const QString& what, const QString& reply) const {
  QString cause;
  if (!connection.supply_port_open()) {
    cause = QStringLiteral("The supply's port %1 is gone (unplugged?): %2 got no answer. The stage "
                           "stops; check the cable and choose the port again.")
                .arg(connection.PortText(connection.comm_port_index()), what);
  } else if (reply.trimmed().isEmpty()) {
    cause = QStringLiteral("The supply did not answer %1: the stage stops.").arg(what);
  } else {
    cause = QStringLiteral("The supply answered %1 with \"%2\": the stage stops.").arg(what, reply.trimmed());
  }
  return cause;
}

bool StageContext::OutputSettles(bool current, const QString& fail_text) {
  switch (commands.SettleOutput(current)) {
    case SupplyCommands::Settle::kSettled:
      return true;
    case SupplyCommands::Settle::kStopped:
      return false;
    case SupplyCommands::Settle::kNoReadBack:
      FailExchange(fail_text, QStringLiteral("\"GETD\" (its display read-back, for 6 s)"));
      return false;
    case SupplyCommands::Settle::kNoOutput:
      Fail(fail_text, current ? QStringLiteral("The output does not settle at 1.00 A: the current stage "
                                               "needs the terminals shorted - are they open? The stage stops.")
                              : QStringLiteral("The output does not settle at 1.0 V: the voltage stage "
                                               "needs the terminals open - are they shorted? The stage stops."));
      return false;
  }
  return false;
}

void StageContext::RestOutput() {
  commands.Send(kVolt, QStringLiteral("050"), 0.1f);
  commands.Send(kCurr, QStringLiteral("010"), 0.1f);
}

bool StageContext::RunExchange(const std::function<void()>& exchange) {
  return guard.Run(ExchangeGuard::Kind::kExchange, exchange);
}

QString StageContext::WriteEepromRow(const QString& data, float time_limit) {
  if (step_failed()) return {};
  connection.UnitWritten();
  return commands.Send(kSeep, data, time_limit);
}

bool StageContext::RequireModel(const QString& fail_text) {
  if (connection.model() != nullptr) return true;
  Fail(fail_text, kSelectModel);
  return false;
}

bool StageContext::RatingHolds(Tables tables, const QString& fail_text) {
  const QString before = connection.rating_text();
  const bool hand_chosen = connection.model_hand_chosen();
  switch (connection.CheckRating(tables)) {
    case Connection::RatingCheck::kSame:
      return true;
    case Connection::RatingCheck::kNoReply:
      // A model chosen by hand stands for a unit that does not report its rating.
      if (hand_chosen) return true;
      if (!connection.supply_port_open()) {
        FailExchange(fail_text, QStringLiteral("\"GMAX\""));
      } else {
        Fail(fail_text, QStringLiteral("The unit did not report its rating (\"GMAX\"): the stage stops. "
                                       "Check the supply's cable and port."));
      }
      return false;
    case Connection::RatingCheck::kDiffers:
      Fail(fail_text, QStringLiteral("The unit reports %1, not the %2 the stage started with: the "
                                     "stage stops.").arg(connection.rating_text(), before));
      return false;
  }
  return false;
}

QString StageContext::UnitSerial() const {
  return connection.unit_sn().isEmpty() ? header.text(HeaderFields::kSerial) : connection.unit_sn();
}

ReferenceRecord StageContext::References() const {
  ReferenceRecord r;
  r.meter = wizard.meter_identity.value_or(MeterIdentity{{}, config.meter_model, {}, {}});
  r.meter_serial = config.meter_serial;
  r.meter_cal_due = config.meter_cal_due;
  r.shunt_ohms = config.shunt_ohms;
  r.shunt_uncertainty = config.shunt_uncertainty;
  r.shunt_id = config.shunt_id;
  r.shunt_cal_due = config.shunt_cal_due;
  r.guarded = config.guarded_acceptance;
  return r;
}

UnitRecords::UnitRow StageContext::UnitRow() const {
  return {UnitSerial(),
          header.text(HeaderFields::kClientModel),
          SingleText(connection.rated_voltage()),
          SingleText(connection.rated_current()),
          header.text(HeaderFields::kEquipment),
          header.text(HeaderFields::kAmbient),
          header.text(HeaderFields::kTester),
          today()};
}

bool StageContext::FieldsFilled(std::initializer_list<RequiredField> fields) {
  for (const RequiredField& r : fields) {
    if (!header.text(r.field).isEmpty()) continue;
    ui.ShowMessage(QLatin1String(r.message));
    ui.FocusControl(HeaderFields::ObjectName(r.field));
    return false;
  }
  return true;
}

bool StageContext::StoreStageTime(UnitRecords::StageTime stage, double t0) {
  const float minutes = static_cast<float>(
      ReadNumber(FormatPattern(static_cast<float>((waiter.Now() - t0) / 60.0), u"0.00")));
  if (minutes <= 0.0f || connection.unit_sn().isEmpty()) return true;
  // The row is looked up, and made when missing, under the unit's own serial number. A
  // records error does not stop the stage, but the operator hears of it.
  const UnitRecords::UnitRow row = UnitRow();
  if (records.StoreStageTime(row.serial, row, stage, minutes)) return true;
  RecordsFailed();
  return false;
}

void StageContext::RecordsFailed() {
  ui.ShowMessage(QStringLiteral("The unit's records could not be saved: %1").arg(records.error()));
}

}  // namespace cal
