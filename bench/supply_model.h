#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <random>

#include "simulated_device.h"

namespace cal {

// A simulated KVR supply: the framed protocol, a 160-row calibration EEPROM, an output
// that follows its settings with a settling time, a per-unit error profile that the
// EEPROM's correction cells compensate, and its own display read-back.
class SupplyModel : public SimulatedDevice {
 public:
  struct Model {
    const char* name;
    float rated_volts;
    float rated_amps;
    const char* gmax_digits;   // what "GMAX" reports: volts x 10, amperes x 100
    double volts_per_count;    // effect of one count of a voltage correction cell
    double amps_per_count;     // effect of one count of a current correction cell
  };
  static constexpr std::array<Model, 3> kModels = {{
      {"KVR-1010", 20.0f, 10.0f, "200:00", 0.01, 0.005},
      {"KVR-1105", 40.0f, 5.0f, "400500", 0.01, 0.002},
      {"KVR-1203", 60.0f, 3.3f, "600330", 0.04, 0.002},
  }};
  static constexpr int kRows = 160;
  static constexpr double kDefaultShuntOhms = 0.001;  // as a station's ShuntOhms defaults
  static constexpr double kSettlingTau = 0.02;       // first-order output response, seconds
  static constexpr double kProcessingDelay = 0.003;  // from a frame to its reply
  static constexpr double kEepromWriteTime = 0.02;

  // Errors of one unit; the correction cells compensate the output errors.
  struct Profile {
    double volts_offset = 0, volts_gain = 0, volts_curve = 0;  // curve: volts at full scale
    double amps_offset = 0, amps_gain = 0, amps_curve = 0;
    double display_volts_offset = 0, display_amps_offset = 0;
    double display_gain = 0;  // the display's own gain error (large only on a bad unit)
  };

  struct Faults {
    bool silent = false;           // no reply at all
    bool late = false;             // replies arrive after every time limit
    bool short_replies = false;    // replies cut to half their length
    bool garbled = false;          // reply bytes scrambled
    bool refuse_writes = false;    // "SEEP" answered with an error
    bool failed_rating = false;    // "GMAX" without "OK"
    bool display_zero = false;     // the display reads 0
    bool silent_full_reads = false;  // a whole-memory "GEEP" gets no reply
    int refuse_row = -1;           // the next refuse_count writes of this row are refused
    int refuse_count = 0;
  };

  SupplyModel(int model_index, uint32_t seed);

  // A unit fresh from production: new serial number and error profile, empty EEPROM but
  // for the serial number. A bad unit cannot be brought within its accuracy band.
  void NewUnit(uint32_t seed, bool bad = false);

  // SimulatedDevice
  char Terminator() const override { return '\r'; }
  double ByteTime() const override { return kByteTime8N1; }
  std::optional<DeviceReply> OnFrame(const QByteArray& frame, double now) override;

  // The front panel and the terminals.
  int model_index() const { return model_index_; }
  const Model& model() const { return kModels[model_index_]; }
  void SetShorted(bool shorted, double now);
  bool shorted() const { return shorted_; }
  // The shunt the shorted terminals drive (the station's ShuntOhms), part of the wiring: not
  // kept with the unit.
  void SetShuntOhms(double ohms, double now);
  double shunt_ohms() const { return shunt_ohms_; }
  double OutputVolts(double now) const;  // at the terminals
  double OutputAmps(double now) const;
  double DisplayVolts(double now) const;  // as "GETD" reports them
  double DisplayAmps(double now) const;
  float set_volts() const { return set_volts_; }
  float set_amps() const { return set_amps_; }
  QString Serial() const;

  // The correction cell that covers a setting: EEPROM row and cell index 1..4.
  struct Cell {
    int row;
    int cell;
  };
  Cell VoltageCell(float volts) const;
  Cell CurrentCell(float amps) const;
  // Counts of the sign-and-magnitude byte in a cell.
  int CellCount(Cell cell) const;

  std::array<std::array<uint8_t, 4>, kRows>& eeprom() { return eeprom_; }
  const Profile& profile() const { return profile_; }
  Profile& profile() { return profile_; }
  Faults& faults() { return faults_; }
  uint32_t seed() const { return seed_; }
  uint64_t eeprom_writes() const { return eeprom_writes_; }

  // Keeps the unit (model, seed, terminals, EEPROM) in a small text file between runs.
  bool Save(const QString& path) const;
  bool Load(const QString& path);

 private:
  std::optional<QByteArray> Answer(const QByteArray& command, const QByteArray& data, double now,
                                   double& delay);
  void Retarget(double now);
  double TargetVolts() const;
  double TargetAmps() const;

  int model_index_;
  uint32_t seed_ = 0;
  Profile profile_;
  Faults faults_;
  std::array<std::array<uint8_t, 4>, kRows> eeprom_{};
  float set_volts_ = 0.0f;
  float set_amps_ = 0.0f;
  bool shorted_ = false;
  double shunt_ohms_ = kDefaultShuntOhms;
  // First-order response: the output moves from start_ towards target_ since changed_at_.
  double start_volts_ = 0, start_amps_ = 0, target_volts_ = 0, target_amps_ = 0;
  double changed_at_ = 0;
  uint64_t eeprom_writes_ = 0;
};

}  // namespace cal
