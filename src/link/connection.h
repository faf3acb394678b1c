#pragma once

#include <QString>
#include <optional>

#include "link/serial_transport.h"
#include "link/supply_commands.h"
#include "link/supply_models.h"

namespace cal {

// Which test tables a rating read rebuilds.
enum class Tables { kVoltage, kCurrent, kBoth };

// What the connection tells the rest of the station.
class ConnectionEvents {
 public:
  virtual ~ConnectionEvents() = default;
  // A serial number was read from the unit: it goes into the header's serial-number field.
  virtual void SerialRead(const QString& serial) = 0;
  // The model was selected (null: none).
  virtual void ModelSelected(const SupplyModelInfo* model) = 0;
  // A rating read ended: rebuild these test tables.
  virtual void RatingRead(Tables tables) = 0;
  virtual void SetBusy(bool busy) = 0;
  // Something the operator must know of the connection, for the status line.
  virtual void Notice(const QString& text) = 0;
};

// The supply's and the meter's ports, the unit's serial number and its rating.
class Connection {
 public:
  static constexpr int kPorts = 4;
  static constexpr float kFallbackVolts = 30.0f;
  static constexpr float kFallbackAmps = 3.0f;

  Connection(SupplyCommands& commands, SerialTransport& comm1, SerialTransport& comm2,
             ConnectionEvents& events);

  // Where each port number leads (1..4).
  void SetDevices(std::array<QString, kPorts> devices) { devices_ = std::move(devices); }

  // The operator chose the supply's port (list entry 0..3): the meter moves off it, the
  // port reopens, the serial number and the rating are read.
  void SelectSupplyPort(int index);
  // The operator chose the meter's port: close, set the port number, open (a port that
  // does not open is told).
  void SelectMeterPort(int index);

  // The operator chose the model entry (-1: none). A chosen model brings its rated values,
  // which hold until the operator chooses again, another port is chosen or a rating read
  // succeeds; a failed rating read leaves them as they are.
  void SelectModel(int model_index);
  bool model_hand_chosen() const { return model_hand_chosen_; }

  // Reads the serial number from the unit's EEPROM (the "Get SN" button). A read that is not
  // complete (serial_read_complete()) leaves it empty, the operator types it as for a new
  // unit, and says which row failed.
  void ReadUnitSerial();
  // The unit now carries this serial number (written into its EEPROM): the unit's records
  // follow it, as a read would.
  void SerialWritten(const QString& serial);
  // A stored unit is shown instead of the one on the port: its serial number and the rating
  // stored with it (a missing value keeps the present one), and the model by its whole
  // volts (20 and 40 V their models, any other the 60 V one). Nothing on the port is
  // trusted to be this unit, so the EEPROM copy of the port's unit goes stale.
  void ShowStoredUnit(const QString& serial, std::optional<float> volts, std::optional<float> amps);
  // Reads the rating with "GMAX" and selects the model. When that fails the rating falls
  // back to 30 V / 3 A, unless the model was chosen by hand.
  void ReadRating(Tables tables);
  // A rating read inside a stage: a failed read never falls back, and the stage learns
  // whether the unit still reports the rating it started with.
  enum class RatingCheck { kSame, kNoReply, kDiffers };
  RatingCheck CheckRating(Tables tables);

  // A port number's name and device ("COM1 (/dev/ttyUSB0)").
  QString PortText(int index) const;
  // The supply's port is open (a lost device closes it).
  bool supply_port_open() const { return comm1_.IsOpen(); }
  // Why the supply's or the meter's device went away while open; empty while it has not.
  QString supply_port_lost() const { return comm1_.LostReason(); }
  QString meter_port_lost() const { return comm2_.LostReason(); }
  // Why the ports chosen cannot be opened (each port and its cause), or empty.
  QString PortProblems() const;
  // Opens the supply's port, and the meter's too when asked, where they are closed (an
  // adapter plugged in since is taken): empty when they are open, else PortProblems().
  QString OpenPorts(bool meter_too);

  int comm_port_index() const { return comm_port_index_; }
  int eq_port_index() const { return eq_port_index_; }
  const QString& unit_sn() const { return unit_sn_; }
  // The last serial-number read had all four rows (or none was made yet).
  bool serial_read_complete() const { return serial_read_complete_; }
  float rated_voltage() const { return rated_voltage_; }
  float rated_current() const { return rated_current_; }
  const QString& rating_text() const { return rating_text_; }
  // The model the stages work for (null: none), and its CmbModel entry (-1: none).
  const SupplyModelInfo* model() const { return model_; }
  int model_index() const { return ModelIndex(model_); }
  bool eeprom_read_pending() const { return eeprom_read_pending_; }
  // Rises whenever the unit on the port may have changed or its EEPROM was written behind
  // the editor's back (a port chosen, a serial number read, a stage's write): a copy read
  // in an older generation is stale.
  uint64_t unit_generation() const { return unit_generation_; }
  void UnitWritten() { ++unit_generation_; }
  void set_eeprom_read_pending(bool pending) { eeprom_read_pending_ = pending; }

 private:
  void SetRating(Rating rating);
  // Opens a port; empty when it opened, otherwise what the operator is told: which port
  // and why.
  QString OpenPort(SerialTransport& port, int index, const char* role);
  // A well-formed rating from the unit: its rating and model from now on.
  void AdoptRating(Rating rating);

  SupplyCommands& commands_;
  SerialTransport& comm1_;
  SerialTransport& comm2_;
  ConnectionEvents& events_;
  std::array<QString, kPorts> devices_;
  int comm_port_index_ = 0;
  int eq_port_index_ = 1;
  QString unit_sn_;
  float rated_voltage_ = 0.0f;
  float rated_current_ = 0.0f;
  QString rating_text_;
  const SupplyModelInfo* model_ = nullptr;
  bool model_hand_chosen_ = false;
  bool serial_read_complete_ = true;
  QString supply_port_error_;  // why the supply's port did not open, while it does not
  QString meter_port_error_;
  bool eeprom_read_pending_ = true;
  uint64_t unit_generation_ = 0;
};

}  // namespace cal
