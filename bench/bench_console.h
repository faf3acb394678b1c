#pragma once

#include <QString>
#include <functional>

#include "meter_model.h"
#include "supply_model.h"

namespace cal {

// The bench's console: one command a line, one answer.
//   open | short             the supply's output terminals
//   model 0|1|2              a new unit of that model (KVR-1010, KVR-1105, KVR-1203)
//   unit [bad]               a new unit of the present model (a bad one fails any calibration)
//   fault NAME on|off        silent, late, short, garbled, refuse-writes, failed-rating,
//                            display-zero, meter-silent, meter-local, meter-range,
//                            meter-other-model, meter-no-identity, unplug (the supply's
//                            adapter pulled), meter-unplug (the meter's)
//   status                   model, serial number, terminals, settings, display, meter
class BenchConsole {
 public:
  struct Hooks {
    std::function<double()> now;
    // The supply's (port 1) or the meter's (port 2) port vanishes or returns.
    std::function<void(int port, bool unplugged)> unplug;
    std::function<uint32_t()> next_seed;
  };

  BenchConsole(SupplyModel& supply, MeterModel& meter, Hooks hooks);

  QString Execute(const QString& line);
  QString Status() const;

 private:
  bool* FaultSwitch(const QString& name);

  SupplyModel& supply_;
  MeterModel& meter_;
  Hooks hooks_;
  bool unplugged_ = false;
  bool meter_unplugged_ = false;
};

}  // namespace cal
