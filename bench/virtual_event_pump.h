#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "base/event_pump.h"

namespace cal {

// Virtual time: a wait jumps straight to the next scheduled event (a device's reply bytes,
// a scripted operator action) or to its deadline, so waits cost nothing and runs repeat.
class VirtualEventPump : public EventPump {
 public:
  double Now() const override { return now_; }
  void ProcessPending() override;
  void WaitUntil(double deadline) override;
  // Background jobs run on this thread, one step at each background_step_seconds.
  std::unique_ptr<BackgroundRunner> NewRunner() override;
  // 0 runs a whole job at the next wait; a test that acts between steps sets more.
  double background_step_seconds = 0.0;

  // Runs action at the given virtual time (at once if that is not in the future).
  void At(double time, std::function<void()> action);
  void After(double delay, std::function<void()> action) { At(now_ + delay, std::move(action)); }

  // Runs every event up to the given time and stops there (a test's "time passes").
  void RunUntil(double time) {
    while (now_ < time) WaitUntil(time);
  }

  // Called from an event: a step that holds the thread this long (a slow query, a file held
  // by another connection). The clock moves on, and what came due meanwhile waits for the
  // next pass, as a window system's event loop leaves it.
  void Hold(double seconds) {
    now_ += seconds;
    held_ = true;
  }

  // Yields so far: calls of ProcessPending and WaitUntil.
  int yields() const { return yields_; }

 private:
  bool RunDue();

  double now_ = 0.0;
  uint64_t sequence_ = 0;
  int yields_ = 0;
  bool held_ = false;
  std::map<std::pair<double, uint64_t>, std::function<void()>> events_;
};

}  // namespace cal
