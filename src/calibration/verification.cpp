/*
 * Verifies a unit's voltage and current tables against the reference meter, and measures the
 * as-found tables before an adjustment. Each Measure method sets fail_text_ and puts the meter in
 * remote. It then checks the meter's identity, configures it and settles the supply's output. For
 * each test spot it sets the supply, reads its display, takes ReadingsPerPoint meter readings and
 * hands the display, the mean of the positive readings and their spread to the table. A MeterTally
 * follows missing readings and overloads across spots, so the operator is asked after three misses
 * in a row and told of meter trouble at the end. The Verify methods add a rating check, return the
 * meter to local and compute the unit's verdict.
 */
#include "calibration/verification.h"

#include <cmath>

#include "base/number_rules.h"

namespace cal {

using Picture = WizardState::Picture;

MeterLink::Reading Verification::Query(const MeterCommand& command, const QString& argument) {
  QString text = QLatin1String(command.text);
  // A command without an argument is sent as its text stands; otherwise the argument fills the
  // text's placeholder.
  if (!argument.isEmpty()) text = text.arg(argument);
  const MeterLink::Reading reading = c_.meter.Query(text, command.time_limit);
  // fail_text_ must already be set by the running Measure method, since a lost port fails the
  // stage with it.
  c_.MeterPortLost(fail_text_);  // a pulled adapter stops the stage at once
  return reading;
}

bool Verification::BaseDataPassed() const {
  // A unit whose basic data failed (or was marked failed) cannot pass.
  return c_.wizard.picture[0] != Picture::kFail;
}

void Verification::ShowTestArea() {
  c_.wizard.meter_used = true;
  c_.ui.ShowTestArea();
}

void Verification::NoteOutput(float output) {
  // The first positive output opens the test area once; meter_used then stays set.
  if (output > 0.0f && !c_.wizard.meter_used) ShowTestArea();
  if (output > 0.0f) c_.wizard.meter_used = true;
}

float Verification::RepairRange(float setting, MeterLink::Reading reading) {
  float r = reading.value;
  // A reading with an exponent is kept as it came.
  if (reading.has_exponent) return r;
  // At settings from 1 to under 3 a reading above 7 and below 10 is divided by ten (8.5 becomes
  // 0.85); above 9 a reading from 1 to under 7 is multiplied by ten (1.25 becomes 12.5).
  if (setting >= 1.0f && setting < 3.0f && r > 7.0f && r < 10.0f) r /= 10.0f;
  if (setting > 9.0f && r >= 1.0f && r < 7.0f) r *= 10.0f;
  return r;
}

float Verification::RoundedReading(float reading, QStringView format) {
  // An overload (+9.9E+37, or beyond a single once scaled) stays what it is: the table
  // shows it as such; read back from its text it would pass for 0.
  if (!std::isfinite(reading)) return reading;
  // Rounds through the formatted text: with "0.00", 1.236 becomes 1.24.
  return static_cast<float>(ReadNumber(FormatPattern(reading, format)));
}

float Verification::MeanOfPositive(const std::vector<float>& readings) {
  float sum = 0.0f;
  int count = 0;
  for (float r : readings) {
    // Zero and negative readings, such as a missing one (-1), are left out: {1.01, -1, 1.03} gives
    // 1.02; with none positive the mean is 0.
    if (r > 0.0f) {
      sum += r;
      ++count;
    }
  }
  return count == 0 ? 0.0f : sum / static_cast<float>(count);
}

std::optional<double> Verification::SpreadOfPositive(const std::vector<float>& readings) {
  // The replies the mean is made of: an overload or a missing one is none of them.
  std::vector<double> used;
  for (float r : readings) {
    if (r > 0.0f && std::isfinite(r)) used.push_back(r);
  }
  return SpreadOfMean(used);
}

QString Verification::AtPoint(const TestTable& table, int spot) {
  // Spots are zero-based but the text counts from 1: spot 0 set at 2.5 on a voltage table reads
  // "at test point 1 (2.5 V)".
  return QStringLiteral("at test point %1 (%2 %3)")
      .arg(spot + 1)
      .arg(table.Text(spot, TestTable::kSetting),
           table.kind() == TestTable::Kind::kVoltage ? QStringLiteral("V") : QStringLiteral("A"));
}

void Verification::MeterTally::Count(const TestTable& table, int spot, bool reading_used) {
  // A used reading resets the run of misses to 0; a miss raises both the total and the run.
  if (!reading_used) ++missing;
  missing_in_a_row = reading_used ? 0 : missing_in_a_row + 1;
  // Overloads are counted from the Output text the table holds for this spot.
  if (table.Text(spot, TestTable::kOutput) == TestTable::kOverload) ++overloads;
}

bool Verification::GoOnWithoutMeter(MeterTally& tally, const QString& fail_text) {
  // The question is asked at most once per tally, from the third consecutive miss on, and only
  // while the stage still runs.
  if (tally.asked || tally.missing_in_a_row < 3 || c_.step_failed()) return true;
  tally.asked = true;
  const QString port = c_.connection.PortText(c_.connection.eq_port_index());
  // Yes lets the table finish, with its points lacking a reading failing; no fails the stage.
  if (c_.ui.Confirm(QStringLiteral("The reference meter gave no reading at the last three test points: is it on, "
                                   "in remote and on port %1? Go on with this table (its points without a "
                                   "reading fail)?").arg(port))) {
    return true;
  }
  c_.Fail(fail_text, QStringLiteral("The reference meter gave no reading at three test points in a row (port %1): "
                                    "the stage stops.").arg(port));
  return false;
}

void Verification::TellMeterTrouble(const MeterTally& tally, int points) {
  // Not a failure of the stage (the table's verdict carries it), but the operator must
  // know that the meter, not the unit, is the likely cause (unless it chose to stop for it).
  if (tally.asked && c_.step_failed()) return;
  // Missing readings take precedence: overloads are reported only when no reading was missing.
  if (tally.missing > 0) {
    c_.Tell(QStringLiteral("The reference meter gave no reading at %1 of %2 test points: is it on, in "
                           "remote and on port %3?")
                .arg(tally.missing)
                .arg(points)
                .arg(c_.connection.PortText(c_.connection.eq_port_index())));
  } else if (tally.overloads > 0) {
    c_.Tell(QStringLiteral("The reference meter reported an overload at %1 of %2 test points: check its "
                           "range and leads.").arg(tally.overloads).arg(points));
  }
}

bool Verification::MeterIdentified(const QString& fail_text) {
  const QString reply = c_.meter.QueryText(QLatin1String(kMeterIdentity.text), kMeterIdentity.time_limit);
  // A lost port or an earlier failure ends the check before the reply is judged.
  if (c_.MeterPortLost(fail_text) || c_.step_failed()) return false;
  std::optional<MeterIdentity>& identity = c_.wizard.meter_identity;
  // The parsed identity is stored even when it is empty or does not match, so References names the
  // meter actually found.
  identity = MeterIdentity::Parse(reply);
  c_.Changed();
  const QString port = c_.connection.PortText(c_.connection.eq_port_index());
  const QString& expected = c_.config.meter_model;
  // Three failures in order: no reply, a reply that does not parse, a model other than MeterModel;
  // the result is also false when the stage had already failed.
  if (reply.isEmpty()) {
    c_.Fail(fail_text, QStringLiteral("The reference meter gave no identity (\"*IDN?\"): is it on, in remote and "
                                      "on port %1? The stage stops before its first reading.").arg(port));
  } else if (!identity) {
    c_.Fail(fail_text, QStringLiteral("The meter on port %1 answered \"*IDN?\" with \"%2\", not an identity: the "
                                      "stage stops before its first reading.").arg(port, reply));
  } else if (identity->model != expected) {
    c_.Fail(fail_text, QStringLiteral("The meter on port %1 is a %2, not the %3 that MeterModel names: the stage "
                                      "stops before its first reading.").arg(port, identity->Text(), expected));
  }
  return !c_.step_failed();
}

void Verification::MeasureVoltage(TestTable& table) {
  WizardState& w = c_.wizard;
  fail_text_ = kVoltageFailed;
  const float rating = c_.connection.rated_voltage();

  Query(kMeterRemoteV);
  c_.waiter.Delay(0.1f);
  if (!MeterIdentified(kVoltageFailed)) {
    table.set_pass(false);
    return;
  }
  Query(kMeterConfigureV, SingleText(rating));
  c_.waiter.Delay(0.1f);
  // A positive probe reading shows the test area before the first spot.
  if (Query(kMeterProbe).value > 0.0f) ShowTestArea();
  c_.waiter.Delay(0.2f);

  // The output goes back to its rest voltage before the table restarts at spot 0 marked passing;
  // the spots then decide its verdict.
  c_.commands.Send(kVolt, QStringLiteral("050"), 0.1f);
  table.SetCurrentSpot(0);
  table.set_pass(true);
  c_.waiter.Delay(0.6f);
  // A read-only run counts one progress step per spot.
  if (w.only_read) w.progress_max = c_.spots();
  if (!c_.OutputSettles(false, kVoltageFailed)) {
    table.set_pass(false);
    return;
  }

  MeterTally tally;
  for (int spot = 0; spot < table.spots(); ++spot) {
    const float setting = static_cast<float>(ReadNumber(table.Text(spot, TestTable::kSetting)));
    // The VOLT code is the setting times ten: 12.5 V goes out as 125; an empty reply fails the
    // stage unless it had already failed.
    if (c_.commands.Send(kVolt, SupplyCommands::ThreeDigits(setting * 10.0f), 0.2f).isEmpty() &&
        !c_.step_failed()) {
      c_.FailExchange(kVoltageFailed, QStringLiteral("\"VOLT\" ") + AtPoint(table, spot));
    }
    c_.waiter.Delay(0.3f);
    if (c_.step_failed()) break;
    table.SetCurrentSpot(spot);
    c_.waiter.Delay(0.2f);
    const QString reply = c_.commands.Send(kGetd, {}, 0.1f);
    if (c_.step_failed()) break;
    // The first four characters of the display reply are hundredths of a volt: "1250" reads as
    // 12.50.
    const float display = static_cast<float>(ReadNumber(reply.left(4))) / 100.0f;
    std::vector<float> readings;
    for (int i = 0, n = ReadingsPerPoint(); i < n; ++i) {
      c_.waiter.Delay(0.1f);
      readings.push_back(RepairRange(setting, Query(kMeterReadV)));
      if (c_.step_failed()) break;
    }
    if (c_.step_failed()) break;
    // The mean of the positive readings is rounded to 0.01 before judging; with no usable reading
    // it is 0.
    const float output = RoundedReading(MeanOfPositive(readings), u"0.00");
    NoteOutput(output);
    // VerifyRow's result says whether a meter reading was used, which is what the tally counts.
    tally.Count(table, spot, table.VerifyRow(spot, display, output, c_.VoltageOutLimits(), SpreadOfPositive(readings)));
    w.AdvanceProgress();
    c_.Changed();
    if (!GoOnWithoutMeter(tally, kVoltageFailed) || c_.step_failed()) break;
  }
  // Also reached after a break, so meter trouble seen before a failure is still told.
  TellMeterTrouble(tally, table.spots());
}

void Verification::VerifyVoltage() {
  WizardState& w = c_.wizard;
  TestTable& table = c_.voltage_table;
  c_.status_prompt = QStringLiteral("Verify") + c_.step_prompt[2].mid(11);
  c_.Changed();
  c_.waiter.Delay(0.2f);
  c_.waiter.Delay(0.1f);
  // After a failure or a Stop, or without the rating the unit was connected with, there is
  // nothing to verify.
  if (!c_.step_failed() && c_.RatingHolds(Tables::kVoltage, kVoltageFailed)) {
    MeasureVoltage(table);
    Query(kMeterLocal);
    c_.waiter.Delay(0.1f);
  }
  // The supply's voltage returns to rest whether or not the table was measured.
  c_.commands.Send(kVolt, QStringLiteral("050"), 0.1f);
  c_.waiter.Delay(0.1f);
  // The next step becomes visible only when this stage ended without failure.
  w.visible[1] = !c_.step_failed();
  w.main_action = WizardState::MainAction::kNext;
  // A failed stage keeps its cause in the status line.
  if (!c_.step_failed()) c_.status_prompt = QStringLiteral("Verify") + c_.step_prompt[4].mid(11);
  w.progress_value = 0;
  // The unit passes only with no failure text, no stage failure, both tables passing and basic
  // data not failed; the current table contributes whatever state it last had.
  w.unit_pass = w.fail_text.isEmpty() && !c_.step_failed() && c_.current_table.pass() &&
                table.pass() && BaseDataPassed();
  c_.waiter.flags().step_failed = true;  // no stage runs until the next one starts
  c_.Changed();
}

void Verification::MeasureCurrent(TestTable& table) {
  WizardState& w = c_.wizard;
  fail_text_ = kCurrentFailed;
  c_.waiter.Delay(0.5f);
  Query(kMeterRemoteC);
  if (!MeterIdentified(kCurrentFailed)) return;  // the table stays failed
  Query(kMeterConfigureC);
  table.set_pass(true);
  c_.waiter.Delay(0.5f);
  if (w.only_read) w.progress_max = c_.spots();
  if (!c_.OutputSettles(true, kCurrentFailed)) {
    table.set_pass(false);
    return;
  }

  MeterTally tally;
  for (int spot = 0; spot < table.spots(); ++spot) {
    const float setting = static_cast<float>(ReadNumber(table.Text(spot, TestTable::kSetting)));
    const QString where = AtPoint(table, spot);
    // The CURR code is the setting times a hundred: 1.50 A goes out as 150.
    if (c_.commands.Send(kCurr, SupplyCommands::ThreeDigits(setting * 100.0f), 0.1f).isEmpty() &&
        !c_.step_failed()) {
      c_.FailExchange(kCurrentFailed, QStringLiteral("\"CURR\" ") + where);
    }
    c_.waiter.Delay(0.4f);
    if (c_.step_failed()) break;
    table.SetCurrentSpot(spot);
    const QString reply = c_.commands.Send(kGetd, {}, 0.1f);
    // An empty display reply fails the stage; the reading loop then stops after its first query.
    if (reply.isEmpty() && !c_.step_failed()) {
      c_.FailExchange(kCurrentFailed, QStringLiteral("\"GETD\" ") + where);
    }
    std::vector<float> amps;
    std::vector<float> replies;  // before rounding: their spread is the point's Type A
    for (int i = 0, n = ReadingsPerPoint(); i < n; ++i) {
      // The meter reads the shunt's voltage, and dividing by ShuntOhms gives amperes: 0.015 V over
      // 0.01 Ω is 1.5 A.
      const float volts = Query(kMeterReadC).value;
      c_.waiter.Delay(0.2f);
      // A missing reading (-1) stays below 0, whatever the shunt.
      replies.push_back(static_cast<float>(volts / c_.config.shunt_ohms));
      // Each value is rounded to 0.001 A for the mean, while the unrounded values go to the
      // spread.
      amps.push_back(RoundedReading(replies.back(), u"0.000"));
      if (c_.step_failed()) break;
    }
    if (c_.step_failed()) break;
    const float output = RoundedReading(MeanOfPositive(amps), u"0.000");
    NoteOutput(output);
    const std::optional<double> spread = SpreadOfPositive(replies);
    // Without "OK" where it belongs the reply is no read-back: Display keeps its text.
    if (reply.mid(10, 2) == u"OK") {
      // Four characters from index 4 are thousandths of an ampere: "1500" reads as 1.500 A.
      const float display = static_cast<float>(ReadNumber(reply.mid(4, 4))) / 1000.0f;
      tally.Count(table, spot, table.VerifyRow(spot, display, output, c_.CurrentOutLimits(), spread));
    } else {
      tally.Count(table, spot, table.VerifyRowKeepingDisplay(spot, output, c_.CurrentOutLimits(), spread));
    }
    w.AdvanceProgress();
    c_.Changed();
    if (!GoOnWithoutMeter(tally, kCurrentFailed)) break;
  }
  TellMeterTrouble(tally, table.spots());
}

void Verification::VerifyCurrent() {
  WizardState& w = c_.wizard;
  TestTable& table = c_.current_table;
  c_.status_prompt = QStringLiteral("Verify") + c_.step_prompt[4].mid(11);
  c_.Changed();
  c_.commands.Send(kVolt, QStringLiteral("050"), 0.1f);
  c_.waiter.Delay(0.1f);
  // The table starts failed, so a stage that fails before measuring, or a meter that cannot be
  // identified, leaves it failed.
  table.set_pass(false);
  if (!c_.step_failed() && c_.RatingHolds(Tables::kCurrent, kCurrentFailed)) {
    MeasureCurrent(table);
    Query(kMeterLocal);
    c_.waiter.Delay(0.2f);
  }
  if (!c_.step_failed()) {
    // Only a stage without failure offers the final action and shows the third step.
    w.main_action = WizardState::MainAction::kFulfill;
    w.visible[2] = true;
  } else {
    w.visible[2] = false;
  }
  w.progress_value = 0;
  c_.Changed();
  c_.waiter.Delay(0.1f);
  w.unit_pass = w.fail_text.isEmpty() && table.pass() && c_.voltage_table.pass() &&
                !c_.step_failed() && BaseDataPassed();
  w.result_shown = w.unit_pass;
  w.test_date = c_.today();  // the report's Test Date, whenever it is printed
  // The picture follows the current table alone, not the overall verdict.
  w.picture[2] = table.pass() ? Picture::kPass : Picture::kFail;
  c_.Changed();
}

void Verification::VerifyAsFound(Tables table) {
  WizardState& w = c_.wizard;
  const bool current = table == Tables::kCurrent;
  // The operator sees the table being measured, then the one the walk and verification fill.
  w.showing_as_found[current ? 1 : 0] = true;
  c_.status_prompt = QStringLiteral("As found: verify") + c_.step_prompt[current ? 4 : 2].mid(11);
  w.progress_value = 0;
  w.progress_max = c_.spots();  // one step a point, as a verification without its walk
  c_.Changed();
  if (!c_.step_failed() && c_.RatingHolds(table, current ? kCurrentFailed : kVoltageFailed)) {
    if (current) {
      // Measures into the as-found tables, leaving the test tables for the walk and verification.
      MeasureCurrent(c_.as_found_current);
    } else {
      MeasureVoltage(c_.as_found_voltage);
    }
    Query(kMeterLocal);
    c_.waiter.Delay(current ? 0.2f : 0.1f);
  }
  // The table counts as measured only when the stage ran without failure; a Stop or a failed
  // rating check leaves it unmeasured.
  w.as_found_measured[current ? 1 : 0] = !c_.step_failed();
  w.showing_as_found[current ? 1 : 0] = false;
  w.progress_value = 0;
  c_.Changed();
}

}  // namespace cal
