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
//                            meter-other-model, meter-no-identity, unplug
//   status                   model, serial number, terminals, settings, display, meter
class BenchConsole {
 public:
  struct Hooks {
    std::function<double()> now;
    std::function<void(bool unplugged)> unplug;  // the supply's port vanishes or returns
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
};

}  // namespace cal
