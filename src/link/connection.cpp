#include "link/connection.h"

#include <cmath>

#include "base/number_rules.h"

namespace cal {

Connection::Connection(SupplyCommands& commands, SerialTransport& comm1, SerialTransport& comm2,
                       ConnectionEvents& events)
    : commands_(commands), comm1_(comm1), comm2_(comm2), events_(events) {
  for (int i = 0; i < kPorts; ++i) devices_[i] = QStringLiteral("/dev/ttyS%1").arg(i);
}

void Connection::SelectSupplyPort(int index) {
  if (index < 0 || index >= kPorts) return;
  comm_port_index_ = index;
  // The two lists never name the same port: the meter moves on, wrapping to the first.
  if (comm_port_index_ == eq_port_index_) {
    SelectMeterPort(eq_port_index_ == kPorts - 1 ? 0 : eq_port_index_ + 1);
  }
  if (comm1_.IsOpen()) comm1_.Close();
  if (comm2_.IsOpen()) comm2_.Close();
  comm1_.SetPort(index + 1, devices_[index]);
  comm1_.Open();  // a failure shows as empty replies from here on
  ReadUnitSerial();
  ReadRating(2);
  events_.ModelSelected(model_index_);
  eeprom_read_pending_ = true;
}

void Connection::SelectMeterPort(int index) {
  if (index < 0 || index >= kPorts) return;
  eq_port_index_ = index;
  if (comm2_.IsOpen()) comm2_.Close();
  comm2_.SetPort(index + 1, devices_[index]);
  comm2_.Open();
}

void Connection::ReadUnitSerial() {
  events_.SetBusy(true);
  if (comm1_.IsOpen()) comm1_.Close();
  const QString serial = commands_.ReadSerialRows();
  if (serial != unit_sn_) eeprom_read_pending_ = true;  // the EEPROM copy is another unit's
  unit_sn_ = serial.trimmed();
  events_.SerialRead(unit_sn_);
  events_.SetBusy(false);
}

void Connection::SerialWritten(const QString& serial) {
  if (serial != unit_sn_) eeprom_read_pending_ = true;
  unit_sn_ = serial.trimmed();
}

int Connection::ModelForVolts(float volts) {
  switch (static_cast<int>(WholePart(volts))) {
    case 20:
      return 0;
    case 40:
      return 1;
    case 60:
      return 2;
    default:
      return -1;
  }
}

void Connection::ReadRating(int selector) {
  const Rating rating = commands_.ReadRatingReply().value_or(Rating{kFallbackVolts, kFallbackAmps});
  rated_voltage_ = rating.volts;
  rated_current_ = rating.amps;
  if (rated_voltage_ > 0.0f) {
    model_index_ = ModelForVolts(rated_voltage_);
    events_.ModelSelected(model_index_);
  }
  rating_text_ = SingleText(rated_voltage_) + QStringLiteral("V/") + SingleText(rated_current_) +
                 QStringLiteral("A");
  events_.RatingRead(selector);
}

}  // namespace cal
