#pragma once

#include <random>

#include "simulated_device.h"
#include "supply_model.h"

namespace cal {

// A simulated HP 34401A on RS-232: SCPI lines ending in line feed; only ":READ?" and
// "*IDN?" answer, and only in remote. It measures the supply's terminal voltage, which with shorted
// terminals is the voltage across the shunt.
class MeterModel : public SimulatedDevice {
 public:
  struct Faults {
    bool silent = false;        // never answers
    bool stays_local = false;   // ignores ":SYST:REM"
    bool out_of_range = false;  // every reading is the overload value
    bool other_model = false;   // "*IDN?" names another maker's meter
    bool no_identity = false;   // silent to "*IDN?" only
  };
  static constexpr const char* kIdentity = "HEWLETT-PACKARD,34401A,0,11-5-2";
  static constexpr const char* kOtherIdentity = "FLUKE,8846A,2193001,08/02/10-11:53";
  static constexpr double kFastIntegration = 0.05;  // 4.5 and 5.5 digits
  static constexpr double kSlowIntegration = 0.2;   // 6.5 digits
  static constexpr double kOverload = 9.9e37;

  MeterModel(SupplyModel& supply, uint32_t seed);

  char Terminator() const override { return '\n'; }
  double ByteTime() const override { return kByteTime8N2; }
  std::optional<DeviceReply> OnFrame(const QByteArray& frame, double now) override;

  bool remote() const { return remote_; }
  double range() const { return range_; }
  double resolution() const { return resolution_; }
  Faults& faults() { return faults_; }
  // What the meter would read now, without noise (for the bench's console).
  double Measure(double now) const { return supply_.OutputVolts(now); }

  // The meter's reply format, e.g. "+1.20000000E+01".
  static QByteArray FormatReading(double value);

 private:
  SupplyModel& supply_;
  std::mt19937 noise_;
  Faults faults_;
  bool remote_ = false;
  double range_ = 1000.0;
  double resolution_ = 1e-4;
};

}  // namespace cal
