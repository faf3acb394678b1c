/*
 * Keeps the supply's and the meter's serial ports, the unit's serial number and its rated volts
 * and amps, and reports each change through ConnectionEvents. Choosing the supply's port closes
 * both transports, reopens the supply's port, then reads the serial number and the rating in that
 * order. Each of those steps raises unit_generation_, so that EEPROM copies read earlier count as
 * stale. A rating reply passes through AdoptRating, which also picks the model by volts, and a
 * hand-chosen model survives a failed read. The open errors of each port are kept apart so that
 * PortProblems and OpenPorts can name both.
 */
#include "link/connection.h"

#include <cmath>

#include "base/number_rules.h"
#include "link/port_exchange.h"
#include "link/supply_models.h"

namespace cal {

Connection::Connection(SupplyCommands& commands, SerialTransport& comm1, SerialTransport& comm2,
                       ConnectionEvents& events)
    : commands_(commands), comm1_(comm1), comm2_(comm2), events_(events) {
  // Each list entry starts on /dev/ttyS plus its index, so entry 2 gives "/dev/ttyS2", until
  // SetDevices replaces the table.
  for (int i = 0; i < kPorts; ++i) devices_[i] = QStringLiteral("/dev/ttyS%1").arg(i);
}

void Connection::SelectSupplyPort(int index) {
  // An index outside 0..kPorts-1 is ignored: no port is closed, opened or read.
  if (index < 0 || index >= kPorts) return;
  comm_port_index_ = index;
  // The two lists never name the same port: the meter moves on, wrapping to the first.
  if (comm_port_index_ == eq_port_index_) {
    // With kPorts 4, both lists on entry 3 move the meter to 0, and both on 1 move it to 2.
    // SelectMeterPort reopens comm2_ and may post a Notice.
    SelectMeterPort(eq_port_index_ == kPorts - 1 ? 0 : eq_port_index_ + 1);
  }
  if (comm1_.IsOpen()) comm1_.Close();
  if (comm2_.IsOpen()) comm2_.Close();
  // The transport's port number is one-based, so list entry 0 is port 1.
  comm1_.SetPort(index + 1, devices_[index]);
  ++unit_generation_;
  // The text is kept for PortProblems and OpenPorts. It is empty when the port opened.
  supply_port_error_ = OpenPort(comm1_, index, "supply's");
  model_hand_chosen_ = false;  // another unit may hang on this port
  // ReadUnitSerial closes comm1_ before its read and raises the generation again. ReadRating then
  // runs with the model no longer hand-chosen, so a failed read falls back to 30 V / 3 A.
  ReadUnitSerial();
  ReadRating(Tables::kBoth);
  events_.ModelSelected(model_);
  eeprom_read_pending_ = true;
  if (!supply_port_error_.isEmpty()) events_.Notice(supply_port_error_);  // the cause of all that follows
}

QString Connection::PortText(int index) const {
  // Index 0 with device "/dev/ttyS0" gives "COM1 (/dev/ttyS0)".
  return QStringLiteral("COM%1 (%2)").arg(index + 1).arg(devices_[index]);
}

QString Connection::OpenPort(SerialTransport& port, int index, const char* role) {
  // An empty string means success, and callers test isEmpty.
  if (port.Open()) return {};
  const QString text = QStringLiteral("The %1 port %2 cannot be opened: %3.")
                           .arg(QLatin1String(role), PortText(index), port.OpenError());
  qCWarning(lcLink).noquote() << text;
  return text;
}

void Connection::SelectMeterPort(int index) {
  if (index < 0 || index >= kPorts) return;
  eq_port_index_ = index;
  if (comm2_.IsOpen()) comm2_.Close();
  comm2_.SetPort(index + 1, devices_[index]);
  meter_port_error_ = OpenPort(comm2_, index, "meter's");
  // Both ports wrong (a Calibration.ini pointing elsewhere): both are named.
  if (!meter_port_error_.isEmpty()) events_.Notice(PortProblems());
}

QString Connection::PortProblems() const {
  QStringList problems;
  // The meter's error comes first, and only non-empty ones are joined with a space. Only a supply
  // error gives that text alone; no errors give an empty string.
  for (const QString& problem : {meter_port_error_, supply_port_error_}) {
    if (!problem.isEmpty()) problems << problem;
  }
  return problems.join(QLatin1Char(' '));
}

QString Connection::OpenPorts(bool meter_too) {
  // Only a closed port is opened. A port already open keeps its stored error text as it was.
  if (!comm1_.IsOpen()) supply_port_error_ = OpenPort(comm1_, comm_port_index_, "supply's");
  if (meter_too && !comm2_.IsOpen()) meter_port_error_ = OpenPort(comm2_, eq_port_index_, "meter's");
  // Success requires the supply's stored error and, when asked, the meter's to be empty.
  if (supply_port_error_.isEmpty() && (!meter_too || meter_port_error_.isEmpty())) return {};
  return meter_too ? PortProblems() : supply_port_error_;
}

void Connection::ReadUnitSerial() {
  events_.SetBusy(true);
  if (comm1_.IsOpen()) comm1_.Close();
  // Each read raises the generation because the unit on the port may have changed.
  ++unit_generation_;
  const SupplyCommands::SerialRead read = commands_.ReadSerialRows();
  // The raw reply is compared with the trimmed serial, so a reply differing only by surrounding
  // spaces also marks the EEPROM copy pending.
  if (read.serial != unit_sn_) eeprom_read_pending_ = true;  // the EEPROM copy is another unit's
  unit_sn_ = read.serial.trimmed();
  serial_read_complete_ = read.complete();
  events_.SerialRead(unit_sn_);
  // The notice names the failing row and whether it was garbled or silent.
  if (!read.complete()) {
    events_.Notice(QStringLiteral("The unit's serial number could not be read: row %1 (\"GEEP\") %2. "
                                  "Type the number into SN if the unit has none.")
                       .arg(read.failed_row)
                       .arg(read.garbled ? QStringLiteral("came back garbled") : QStringLiteral("did not answer")));
  }
  events_.SetBusy(false);
}

void Connection::SerialWritten(const QString& serial) {
  if (serial != unit_sn_) eeprom_read_pending_ = true;
  unit_sn_ = serial.trimmed();
}

void Connection::SelectModel(int model_index) {
  // For -1 or an index past the table, the model is null, not hand-chosen, and the rating stays.
  const bool known = model_index >= 0 && model_index < static_cast<int>(kSupplyModels.size());
  model_ = known ? &kSupplyModels[model_index] : nullptr;
  model_hand_chosen_ = known;
  if (known) SetRating({model_->rated_volts, model_->rated_amps});
  events_.ModelSelected(model_);
  // Test tables are rebuilt only when a model brought rated values.
  if (known) events_.RatingRead(Tables::kBoth);
}

void Connection::ShowStoredUnit(const QString& serial, std::optional<float> volts, std::optional<float> amps) {
  // The shown unit is not the port's unit, so copies read before go stale.
  ++unit_generation_;
  eeprom_read_pending_ = true;
  unit_sn_ = serial.trimmed();
  // A missing value keeps the present one. Volts 40 with no amps and a present 3 A gives 40 V / 3
  // A.
  SetRating({volts.value_or(rated_voltage_), amps.value_or(rated_current_)});
  // The model is chosen from the voltage just set, after any fallback to the present value.
  model_ = &StoredUnitModel(rated_voltage_);
  model_hand_chosen_ = false;
  events_.ModelSelected(model_);
}

void Connection::SetRating(Rating rating) {
  rated_voltage_ = rating.volts;
  rated_current_ = rating.amps;
  // The text is rebuilt from both values on every set, so it always matches them.
  rating_text_ = SingleText(rated_voltage_) + QStringLiteral("V/") + SingleText(rated_current_) +
                 QStringLiteral("A");
}

void Connection::AdoptRating(Rating rating) {
  model_hand_chosen_ = false;
  SetRating(rating);
  // A rating with zero or negative volts keeps the present model and sends no ModelSelected.
  if (rated_voltage_ > 0.0f) {
    model_ = ModelForVolts(rated_voltage_);
    events_.ModelSelected(model_);
  }
}

void Connection::ReadRating(Tables tables) {
  if (const std::optional<Rating> rating = commands_.ReadRatingReply()) {
    AdoptRating(*rating);
  } else if (!model_hand_chosen_) {
    AdoptRating({kFallbackVolts, kFallbackAmps});
  }
  // RatingRead is sent whether or not the read succeeded.
  events_.RatingRead(tables);
}

Connection::RatingCheck Connection::CheckRating(Tables tables) {
  const std::optional<Rating> rating = commands_.ReadRatingReply();
  RatingCheck check = RatingCheck::kNoReply;
  if (rating) {
    // The reply is compared exactly with the held values before AdoptRating overwrites them.
    const bool same = rating->volts == rated_voltage_ && rating->amps == rated_current_;
    AdoptRating(*rating);
    // No reply leaves the rating and the model untouched, with no fallback.
    check = same ? RatingCheck::kSame : RatingCheck::kDiffers;
  }
  events_.RatingRead(tables);
  return check;
}

}  // namespace cal
