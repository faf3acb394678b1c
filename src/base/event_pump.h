#pragma once

// The one way the station waits. Implementations: the window's event loop, and virtual
// time in tests, where a whole calibration runs in milliseconds.
#include <memory>

#include "base/background_runner.h"

namespace cal {

class EventPump {
 public:
  virtual ~EventPump() = default;

  // Monotonic seconds; never the time of day, so midnight changes nothing.
  virtual double Now() const = 0;

  // Lets pending events run and returns without sleeping.
  virtual void ProcessPending() = 0;

  // Lets pending events run, then sleeps until the next event or the deadline (in Now()
  // seconds), and lets that event run. Uses no CPU while nothing happens.
  virtual void WaitUntil(double deadline) = 0;

  // Runs background jobs whose results arrive through these waits.
  virtual std::unique_ptr<BackgroundRunner> NewRunner() = 0;
};

}  // namespace cal
