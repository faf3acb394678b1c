/*
 * Calibrates one point of the supply. It sets the voltage or current and reads the display back.
 * While the rounded difference lies outside the configured limits, it reads the point's cell row,
 * computes a new cell value, writes the row back and reads the display again, for at most
 * calibr_cycle rounds. The new value is either a small fixed step (small_cal) or a gain-scaled
 * correction toward the set value, clamped to a limit. Before each write the loops test the step's
 * failure state, and FollowsCorrection stops a cell pinned at its limit without effect.
 */
#include "calibration/calibration_loop.h"

#include <algorithm>
#include <cmath>

#include "base/number_rules.h"
#include "link/nibble_codec.h"

namespace cal {

namespace {

// Rounds through the printed pattern so that comparisons see the same value the text would:
// -0.005f with "0.00" becomes -0.01.
float Rounded(float value, QStringView format) {
  return static_cast<float>(ReadNumber(FormatPattern(value, format)));
}

}  // namespace

bool CalibrationLoop::ReadCellRow() {
  const auto cells = c_.commands.ReadCellRow(cal_cell.row);
  if (!cells) return false;
  // row_cells keeps the row as read, for FineStep's look at the cell; row_work receives the
  // rewritten cell.
  row_cells = *cells;
  row_work = *cells;
  return true;
}

void CalibrationLoop::FailRowRead(const QString& fail_text) {
  c_.FailExchange(fail_text, QStringLiteral("the read of row %1 (\"GEEP\", four attempts)").arg(cal_cell.row));
}


void CalibrationLoop::CalibratePoint(const QString& point) {
  if (point.size() < 2) return;
  // A point is a letter and a number with a decimal comma: "V12,5" sets 12.5 on the voltage
  // branch, and other letters do nothing.
  const float set = static_cast<float>(ReadNumber(FutComma(point.mid(1))));
  // (The drivers have made sure of a model; the gains and limits are its own.)
  if (c_.step_failed() || c_.connection.model() == nullptr) return;
  if (point[0] == u'V') {
    VoltageBranch(point, set);
  } else if (point[0] == u'C') {
    CurrentBranch(point, set);
  }
}

float CalibrationLoop::FineStep(float x, float diff, float lower, float count) const {
  // Reached only with the difference outside [lower, upper], so diff >= lower means the display is
  // too high and the cell goes one count down: x 1.23, diff 0.05 and lower -0.02 return 1.22.
  if (diff >= lower) return x - count;
  const QString& cell = row_cells[cal_cell.cell - 1];
  // The supply skips the low nibble 15: from ">" (14) an upward step is two counts.
  return x + (cell.size() > 1 && cell[1] == u'>' ? 2 * count : count);
}

bool CalibrationLoop::WriteCell(float value, int16_t scale, const QString& fail_text) {
  // The row is sent as four copies of the new cell's text.
  const QString cell = EncodeScaled(value, scale);
  row_work[cal_cell.cell - 1] = cell;
  const QString reply = c_.WriteEepromRow(SupplyCommands::RowData(cal_cell.row, cell.repeated(4)));
  if (c_.step_failed()) return false;
  // A refused write leaves the display where it was: going on would only drive the cell.
  if (!reply.startsWith(u"OK")) {
    c_.FailExchange(fail_text, QStringLiteral("the write of row %1 (\"SEEP\")").arg(cal_cell.row), reply);
    return false;
  }
  return true;
}

bool CalibrationLoop::FollowsCorrection(float before, float after, float old_value, float value,
                                        float clamp, const QString& point, const QString& fail_text) {
  // A cell already at its limit rewritten with it moves nothing: that point may need it.
  if (after != before || value == old_value || std::fabs(value) < clamp) return true;
  c_.Fail(fail_text, QStringLiteral("The read-back does not follow the corrections at %1: the display "
                                    "stays at %2 while row %3 reached its limit. Is the display stuck, or are the "
                                    "terminals %4?")
                         .arg(point, SingleText(after))
                         .arg(cal_cell.row)
                         .arg(point.startsWith(u'V') ? QStringLiteral("shorted") : QStringLiteral("open")));
  return false;
}

QString CalibrationLoop::Approach(const SupplyCommand& command, float set, float step, float per_unit) {
  auto send = [&](float value) {
    c_.commands.Send(command, SupplyCommands::ThreeDigits(value * per_unit), 0.2f);
  };
  // Sets set - step first and then set, so the output reaches the point from below; for 12 V this
  // sends about 119 and then 120.
  c_.waiter.Delay(0.1f);
  send(set - step);
  c_.waiter.Delay(0.1f);
  send(set);
  c_.waiter.Delay(0.2f);
  const QString reply = c_.commands.Send(kGetd, {}, 0.1f);
  c_.waiter.Delay(0.1f);
  return reply;
}

void CalibrationLoop::VoltageBranch(const QString& point, float set) {
  const float lower = c_.config.limits[kVLimitInDn];
  const float upper = c_.config.limits[kVLimitInUp];
  auto send_set = [&](float volts, float time_limit) {
    return c_.commands.Send(kVolt, SupplyCommands::ThreeDigits(volts * 10.0f), time_limit);
  };
  float display = 0.0f;
  auto read_display = [&](const QString& reply) {
    // A garbled read-back counts as none: read as 0 it would drive the cell to its limit.
    if (!SupplyCommands::ValidDisplay(reply)) {
      if (!c_.step_failed()) c_.FailExchange(kVoltageFailed, QStringLiteral("\"GETD\" at %1").arg(point), reply);
    } else {
      // The first four characters are read in hundredths: "1205" reads 12.05 V.
      display = static_cast<float>(ReadNumber(reply.left(4))) / 100.0f;
    }
  };
  auto diff = [&] { return Rounded(display - set, u"0.00"); };

  // An empty reply to the set command fails the step unless it had failed already.
  if (send_set(set, 0.1f).isEmpty() && !c_.step_failed()) {
    c_.FailExchange(kVoltageFailed, QStringLiteral("\"VOLT\" at %1").arg(point));
  }
  if (c_.step_failed()) return;
  c_.waiter.Delay(0.2f);
  read_display(c_.commands.Send(kGetd, {}, 0.1f));
  float d = diff();
  // Already within limits, so the cell is left unwritten.
  if (lower <= d && d <= upper) return;
  for (int k = 1; k <= c_.config.calibr_cycle; ++k) {
    // After a failure or a Stop nothing more is written into the unit.
    if (c_.step_failed()) return;
    // A row that cannot be read is not rewritten from another row's values.
    if (!ReadCellRow()) {
      if (!c_.step_failed()) FailRowRead(kVoltageFailed);
      return;
    }
    const float x = DecodeScaled(CellText(), 100);
    float next = 0.0f;
    if (c_.wizard.small_cal) {
      next = FineStep(x, d, lower, 0.01f);
    } else {
      const float gain = c_.connection.model()->voltage_gain;
      // Example: cell 0.50, gain 1, set 12.00 and display 12.05 give 0.50 - 0.05 + 0.02 = 0.47,
      // which is then clamped.
      next = Rounded(x + gain * (set - display) + 0.02f * gain, u"0.00");
      next = std::clamp(next, -kVoltageClamp, kVoltageClamp);
    }
    if (!WriteCell(next, 100, kVoltageFailed)) return;
    // Kept so FollowsCorrection can tell whether the write moved the display.
    const float before = display;
    read_display(Approach(kVolt, set, 0.1f, 10.0f));
    if (c_.step_failed()) return;
    if (!FollowsCorrection(before, display, x, next, kVoltageClamp, point, kVoltageFailed)) return;
    d = diff();
    if (lower <= d && d <= upper) return;
  }
}

void CalibrationLoop::CurrentBranch(const QString& point, float set) {
  const float lower = c_.config.limits[kCLimitInDn];
  const float upper = c_.config.limits[kCLimitInUp];
  // CalibratePoint has checked that a model exists before calling here.
  const SupplyModelInfo& model = *c_.connection.model();
  const float clamp = model.current_clamp;
  auto send_set = [&](float amps, float time_limit) {
    return c_.commands.Send(kCurr, SupplyCommands::ThreeDigits(amps * 100.0f), time_limit);
  };
  float display = 0.0f;
  auto read_amps = [&](const QString& reply) {
    // Characters 4 to 7 are read in thousandths: "1234" there reads 1.234 A.
    display = static_cast<float>(ReadNumber(reply.mid(4, 4))) / 1000.0f;
  };
  auto diff = [&] { return Rounded(display - set, u"0.000"); };
  auto fail_read = [&](const QString& reply) {
    if (!c_.step_failed()) c_.FailExchange(kCurrentFailed, QStringLiteral("\"GETD\" at %1").arg(point), reply);
  };

  if (send_set(set, 0.1f).isEmpty() && !c_.step_failed()) {
    c_.FailExchange(kCurrentFailed, QStringLiteral("\"CURR\" at %1").arg(point));
  }
  if (c_.step_failed()) return;
  c_.waiter.Delay(0.2f);
  QString reply = c_.commands.Send(kGetd, {}, 0.1f);
  if (!SupplyCommands::ValidDisplay(reply)) fail_read(reply);
  c_.waiter.Delay(0.1f);
  if (SupplyCommands::ValidDisplay(reply)) read_amps(reply);
  float d = diff();
  if (lower <= d && d <= upper) return;
  for (int k = 1; k <= c_.config.calibr_cycle; ++k) {
    if (c_.step_failed()) return;
    if (!ReadCellRow()) {
      if (!c_.step_failed()) FailRowRead(kCurrentFailed);
      return;
    }
    const float x = DecodeScaled(CellText(), 1000);
    float next = 0.0f;
    if (c_.wizard.small_cal) {
      next = FineStep(x, d, lower, 0.001f);
    } else {
      const float gain = model.current_gain;
      // Unlike the voltage branch, the offset is added after rounding: cell 0.100, gain 1, set
      // 1.000 and display 1.010 give 0.090 + 0.004 = 0.094.
      next = Rounded(x + gain * (set - display), u"0.000") + 0.004f * gain;
      next = std::clamp(next, -clamp, clamp);
    }
    if (!WriteCell(next, 1000, kCurrentFailed)) return;
    const float before = display;
    // Approached from 0.01 A below, sending about 99 and then 100 for 1 A.
    reply = Approach(kCurr, set, 0.01f, 100.0f);
    if (c_.step_failed()) return;
    if (SupplyCommands::ValidDisplay(reply)) {
      read_amps(reply);
    } else {
      // An unreadable read-back after a write ends the point at once instead of keeping the
      // display's old value.
      fail_read(reply);
      return;
    }
    if (!FollowsCorrection(before, display, x, next, clamp, point, kCurrentFailed)) return;
    d = diff();
    if (lower <= d && d <= upper) return;
  }
}

}  // namespace cal
