/*
 * Shared services for the wizard's stages: reporting failures and messages, checks a stage makes
 * before or while it works, the unit journal and records, and the bench's reference data with its
 * guarded-acceptance check. Failure state lives in two places that Fail sets together. The
 * waiter's step_failed flag makes running stages unwind, and wizard.fail_text is shown at the
 * stage's end. wizard.stop_pressed silences what Tell would show, so a Stop brings no further
 * complaint. The checks return false after calling Fail, so a caller only needs to return.
 */
#include "calibration/stage_context.h"

#include <QDate>
#include <QRegularExpression>

#include "base/logging.h"
#include "base/number_rules.h"

namespace cal {

void StageContext::Fail(const QString& text, const QString& cause) {
  // The plain Fail runs first, so the stage is already failed when the cause is shown;
  // failure_told stays false after a Stop because Tell showed nothing then.
  Fail(text);
  Tell(cause);
  wizard.failure_told = !wizard.stop_pressed;
}

void StageContext::Tell(const QString& text) {
  // Logged even after a Stop, so the trace keeps causes the operator was not shown.
  qCWarning(lcCalibration).noquote() << text;
  if (wizard.stop_pressed) return;
  status_prompt = text;
  Changed();
  ui.ShowMessage(text);
}

void StageContext::FailExchange(const QString& text, const QString& what, const QString& reply) {
  Fail(text, ExchangeCause(what, reply));
}

bool StageContext::BeginUnitWork(const QString& fail_text, UnitJournal::Entry entry) {
  // The start is stamped with the wall clock before the journal goes to disk, so the stored entry
  // carries it.
  entry.started = now();
  if (journal.Open(entry)) return true;
  // A journal error fails the stage before anything is written to the unit; the cause carries the
  // journal's own error text.
  Fail(fail_text, QStringLiteral("Nothing was written into the unit: %1.").arg(journal.error()));
  return false;
}

bool StageContext::MeterPortLost(const QString& fail_text) {
  const QString lost = connection.meter_port_lost();
  // A lost port returns true even when the stage had already failed or stopped, but only the first
  // failure sets its text; a present port returns false.
  if (lost.isEmpty() || step_failed()) return !lost.isEmpty();
  Fail(fail_text, QStringLiteral("The meter's port %1 went away: %2. The stage stops; nothing more is written into the "
                                 "unit. Plug it back in (or choose its new port in the list) and run the stage again.")
                      .arg(connection.PortText(connection.eq_port_index()), lost));
  return true;
}

QString StageContext::ExchangeCause(const QString& what, const QString& reply) const {
  QString cause;
  // A closed supply port explains any missing reply, so it is checked before the reply itself; an
  // empty lost reason is described as the port being closed.
  if (!connection.supply_port_open()) {
    const QString lost = connection.supply_port_lost();
    cause = QStringLiteral("The supply's port %1 went away: %2. %3 got no answer and nothing more is written into "
                           "the unit. Plug it back in (or choose its new port in the list) and run the stage again.")
                .arg(connection.PortText(connection.comm_port_index()),
                     lost.isEmpty() ? QStringLiteral("it is closed (unplugged?)") : lost, what);
  } else if (reply.trimmed().isEmpty()) {
    // A whitespace-only reply counts as no answer; any other reply is quoted trimmed.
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
      // A Stop adds no failure text, since the operator ended the stage.
      return false;
    case SupplyCommands::Settle::kNoReadBack:
      // The cause comes from ExchangeCause, so a lost supply port is named when there is one.
      FailExchange(fail_text, QStringLiteral("\"GETD\" (its display read-back, for 6 s)"));
      return false;
    case SupplyCommands::Settle::kNoOutput:
      Fail(fail_text, current ? QStringLiteral("The output does not settle at 1.00 A: the current stage "
                                               "needs the terminals shorted - are they open? The stage stops.")
                              : QStringLiteral("The output does not settle at 1.0 V: the voltage stage "
                                               "needs the terminals open - are they shorted? The stage stops."));
      return false;
  }
  // Reached only for a value outside the enumerators; it counts as not settled.
  return false;
}

void StageContext::RestOutput() {
  // Voltage goes back first, then current, with the same codes the stages send at their ends.
  commands.Send(kVolt, QStringLiteral("050"), 0.1f);
  commands.Send(kCurr, QStringLiteral("010"), 0.1f);
}

bool StageContext::RunExchange(const std::function<void()>& exchange) {
  return guard.Run(ExchangeGuard::Kind::kExchange, exchange);
}

QString StageContext::WriteEepromRow(const QString& data, float time_limit) {
  // After a failure or Stop nothing is sent and the connection is not told of a write.
  if (step_failed()) return {};
  // The connection hears of the write before the send, so a row whose reply never comes still
  // counts.
  connection.UnitWritten();
  return commands.Send(kSeep, data, time_limit);
}

bool StageContext::RequireModel(const QString& fail_text) {
  if (connection.model() != nullptr) return true;
  Fail(fail_text, kSelectModel);
  return false;
}

bool StageContext::RatingHolds(Tables tables, const QString& fail_text) {
  // The rating text and the hand-chosen flag are read before CheckRating, which may replace them;
  // the kDiffers message needs the earlier rating to name what the stage started with.
  const QString before = connection.rating_text();
  const bool hand_chosen = connection.model_hand_chosen();
  switch (connection.CheckRating(tables)) {
    case Connection::RatingCheck::kSame:
      return true;
    case Connection::RatingCheck::kNoReply:
      // A model chosen by hand stands for a unit that does not report its rating.
      if (hand_chosen) return true;
      // With the supply port closed the cause names the lost port; with it open, the unit simply
      // gave no rating.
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
  // Reached only for a value outside the enumerators.
  return false;
}

QString StageContext::UnitSerial() const {
  // The unit's own serial is used as soon as it is non-empty; the header's serial is only the
  // fallback.
  return connection.unit_sn().isEmpty() ? header.text(HeaderFields::kSerial) : connection.unit_sn();
}

ReferenceRecord StageContext::References() const {
  ReferenceRecord r;
  // Without an identity from the meter, one is built with only the configured model filled in.
  r.meter = wizard.meter_identity.value_or(MeterIdentity{{}, config.meter_model, {}, {}});
  r.meter_serial = config.meter_serial;
  r.meter_cal_due = config.meter_cal_due;
  r.shunt_ohms = config.shunt_ohms;
  r.shunt_uncertainty = config.shunt_uncertainty;
  r.shunt_id = config.shunt_id;
  r.shunt_cal_due = config.shunt_cal_due;
  r.guarded = config.guarded_acceptance;
  r.meter_certificate = config.meter_certificate;
  r.shunt_certificate = config.shunt_certificate;
  r.meter_uncertainty_v = config.meter_uncertainty_v;
  r.meter_uncertainty_c = config.meter_uncertainty_c;
  r.thermal_emf_uv = config.thermal_emf_uv;
  r.shunt_drift_pct = config.shunt_drift_pct;
  r.repeatability_mv = config.repeatability_mv;
  r.repeatability_ma = config.repeatability_ma;
  // The procedure text carries the station's build version.
  r.procedure = QStringLiteral("KVR calibration station %1").arg(QLatin1String(CAL_VERSION));
  r.budget = kBudgetVersion;
  return r;
}

void StageContext::ClearAsFound(int index) {
  // Index 0 selects voltage; any other index selects current.
  TestTable& found = index == 0 ? as_found_voltage : as_found_current;
  // The as-found table takes the settings rows of its test table, so both cover the same points.
  found.CopySettings((index == 0 ? voltage_table : current_table).rows());
  wizard.as_found_measured[index] = false;
  // A note marking the table as already adjusted survives the clearing; any other note is removed.
  if (wizard.unit_work.as_found_notes[index] != WizardState::kAlreadyAdjusted) {
    wizard.unit_work.as_found_notes[index].clear();
  }
}

QString StageContext::EquipmentContradiction() const {
  // Without a configured meter serial there is nothing to contradict.
  if (config.meter_serial.isEmpty()) return {};
  // Matches "SN" or "S/N" in any case, an optional ':', '#' or '.', then a token of letters,
  // digits and hyphens starting with a letter or digit: "Meter S/N: AB-12" captures "AB-12".
  static const QRegularExpression kSerial(QStringLiteral("\\b(?:SN|S/N)\\s*[:#.]?\\s*([A-Za-z0-9][A-Za-z0-9-]*)"),
                                          QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch named = kSerial.match(header.text(HeaderFields::kEquipment));
  // Only the first serial Equipment names is compared, ignoring case; no serial at all counts as
  // no contradiction.
  if (!named.hasMatch() || named.captured(1).compare(config.meter_serial, Qt::CaseInsensitive) == 0) return {};
  return QStringLiteral("Equipment names the serial number %1, but the reference meter is %2 (MeterSerial in %3): its "
                        "report would contradict its own references line. Correct Equipment before the report is printed.")
      .arg(named.captured(1), config.meter_serial, QLatin1String(kIniFileName));
}

namespace {

// "1 mΩ", "10 mΩ", "0.1 Ω"
QString OhmsText(double ohms) {
  // Below 1 Ω the value is shown in milliohms with up to six significant digits: 0.01 gives "10
  // mΩ", 0.1 gives "100 mΩ", 2.5 gives "2.5 Ω".
  return ohms < 1.0 ? QString::number(ohms * 1000.0, 'g', 6) + QStringLiteral(" mΩ")
                    : QString::number(ohms, 'g', 6) + QStringLiteral(" Ω");
}

// The narrow points of a table as the operator reads them: "0.58 A (TUR 0.9:1)".
QString PointsText(const std::vector<TestTable::PointFigure>& narrow, QStringView unit) {
  QStringList points;
  for (const TestTable::PointFigure& z : narrow) {
    points << QStringLiteral("%1 %2 (TUR %3:1)").arg(z.setting, unit, TurText(z.tur));
  }
  return points.join(QStringLiteral(", "));
}

}  // namespace

QString StageContext::GuardedRuleProblem(const SupplyModelInfo& model, Tables tables, int spots) const {
  // Under the simple rule there is nothing to check.
  if (!config.guarded_acceptance) return {};
  const ReferenceAccuracy* meter = FindReferenceAccuracy(config.meter_model.toStdString());
  if (meter == nullptr) {
    QStringList known;
    // The message lists every meter model with accuracy data, so the operator can pick one.
    for (const ReferenceAccuracy& r : kReferenceAccuracies) known << QString::fromLatin1(r.model.data(), static_cast<qsizetype>(r.model.size()));
    return QStringLiteral("MeterModel = %1 in %2 names a meter the station has no accuracy data for, so no U can be "
                          "given and guarded acceptance (DecisionRule = guarded) cannot be applied. Name a meter the "
                          "station knows (%3) or set DecisionRule = simple.").arg(config.meter_model, QLatin1String(kIniFileName), known.join(QStringLiteral(", ")));
  }
  const QString one_model = QLatin1String(model.name);
  // The bench's references with the whole budget, as the stage will judge with them.
  ReferenceRecord references = References();
  // The meter model comes from the configuration even when the meter has named itself, so the
  // check judges the bench as configured.
  references.meter.model = config.meter_model;
  QStringList problems;
  // A voltage-only request skips the current check and a current-only request skips the voltage
  // check; any other Tables value checks both.
  if (tables != Tables::kCurrent) {
    const auto narrow = TestTable::NarrowZones(TestTable::Kind::kVoltage, model.rated_volts, spots,
                                               references.VoltageSetup(model.rated_volts));
    if (!narrow.empty()) {
      problems << QStringLiteral("the voltage points %1 of a %2 have a guarded zone (band less U) narrower than "
                                 "one count of 0.01 V").arg(PointsText(narrow, u"V"), one_model);
    }
  }
  if (tables != Tables::kVoltage) {
    // Each candidate shunt is judged on a copy of the references, so the search leaves the
    // configured setup untouched.
    auto current = [&](double ohms) {
      ReferenceRecord with = references;
      with.shunt_ohms = ohms;
      return TestTable::NarrowZones(TestTable::Kind::kCurrent, model.rated_amps, spots, with.CurrentSetup());
    };
    const auto narrow = current(config.shunt_ohms);
    if (!narrow.empty()) {
      // The next larger shunt of the 1-2-5 series whose voltage at the rated current the
      // meter's 1 V range still reads, and with which every zone is wide enough.
      const double range = MeasurementSetup::Current(meter, 1.0, std::nullopt).range_argument;
      QString lift = QStringLiteral("no shunt whose voltage at %1 A the meter's %2 V range reads lifts them")
                         .arg(SingleText(model.rated_amps), SingleText(static_cast<float>(range)));
      bool found = false;
      // Candidates run through the 1-2-5 series by decades from 0.1 mΩ upward, smallest first, so
      // the first fit found is the smallest shunt that works.
      for (double decade = 1e-4; decade <= 1.0 && !found; decade *= 10.0) {
        for (double factor : {1.0, 2.0, 5.0}) {
          const double ohms = decade * factor;
          // A candidate must exceed the configured shunt (the 1.0001 factor keeps an equal value
          // from passing as larger through rounding), and its voltage at the rated current must
          // not exceed the range: with 5 A rated and a range of 1, 0.2 Ω gives 1.0 and is tried,
          // 0.5 Ω gives 2.5 and is skipped.
          if (ohms <= config.shunt_ohms * 1.0001 || ohms * model.rated_amps > range) continue;
          if (!current(ohms).empty()) continue;
          lift = QStringLiteral("a %1 shunt (ShuntOhms = %2) would lift them").arg(OhmsText(ohms), QString::number(ohms, 'g', 6));
          found = true;
          break;
        }
      }
      problems << QStringLiteral("the current points %1 of a %2 have a guarded zone (band less U) narrower than one "
                                 "count of 0.001 A with the %3 shunt (ShuntOhms = %4): %5")
                      .arg(PointsText(narrow, u"A"), one_model, OhmsText(config.shunt_ohms),
                           QString::number(config.shunt_ohms, 'g', 6), lift);
    }
  }
  if (problems.isEmpty()) return {};
  return QStringLiteral("under guarded acceptance (DecisionRule = guarded) %1. No reading could pass there.")
      .arg(problems.join(QStringLiteral("; ")));
}

UnitRecords::UnitRow StageContext::UnitRow() const {
  return {UnitSerial(),
          header.text(HeaderFields::kClientModel),
          SingleText(connection.rated_voltage()),
          SingleText(connection.rated_current()),
          header.text(HeaderFields::kEquipment),
          header.ambient(),
          header.text(HeaderFields::kTester),
          today()};
}

bool StageContext::FieldsFilled(std::initializer_list<RequiredField> fields) {
  for (const RequiredField& r : fields) {
    // The list's order decides which empty field is reported: only the first gets its message and
    // the focus.
    if (!header.text(r.field).isEmpty()) continue;
    ui.ShowMessage(QLatin1String(r.message));
    ui.FocusControl(HeaderFields::ObjectName(r.field));
    return false;
  }
  return true;
}

bool StageContext::StoreStageTime(UnitRecords::StageTime stage, double t0) {
  // Minutes are rounded to 0.01 through their text: 90 s since t0 gives 1.50, while a few tenths
  // of a second format as 0.00.
  const float minutes = static_cast<float>(
      ReadNumber(FormatPattern(static_cast<float>((waiter.Now() - t0) / 60.0), u"0.00")));
  // A zero duration, or a unit without its own serial, is no error: true, with nothing stored.
  if (minutes <= 0.0f || connection.unit_sn().isEmpty()) return true;
  // The row is looked up, and made when missing, under the unit's own serial number. A
  // records error does not stop the stage, but the operator hears of it.
  const UnitRecords::UnitRow row = UnitRow();
  // row.serial comes from UnitSerial, which here is the unit's own serial, since that was checked
  // non-empty.
  if (records.StoreStageTime(row.serial, row, stage, minutes)) return true;
  RecordsFailed();
  return false;
}

void StageContext::RecordsFailed() {
  ui.ShowMessage(QStringLiteral("The unit's records could not be saved: %1").arg(records.error()));
}

}  // namespace cal
