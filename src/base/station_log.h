#pragma once

#include <QDateTime>
#include <functional>

#include "base/day_log.h"

namespace cal {

// The station's own messages (its logging categories, info and above) go to the day's log
// file of the station that runs; standard error keeps warnings and what it was asked for
// (debug categories turned on), not the station's everyday information.
class StationLog {
 public:
  // From now on the station's messages go to `log`, dated by `now`.
  static void Attach(DayLog* log, std::function<QDateTime()> now);
  // `log` is going: nothing more goes to it.
  static void Detach(const DayLog* log);
};

}  // namespace cal
