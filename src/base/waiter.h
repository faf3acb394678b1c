#pragma once

#include <functional>

#include "base/event_pump.h"

namespace cal {

// Program-wide flags that every wait looks at.
struct RunFlags {
  bool closing = false;      // the window is closing: a wait that sees it ends the program
  bool step_failed = true;   // no wizard step runs, or the running one failed or was stopped
};

// The station's waits: yield to window events between tests of a condition, end the
// program when the window has closed meanwhile, return early when a step has failed.
class Waiter {
 public:
  // end_program never returns (the product exits the process; tests throw).
  Waiter(EventPump& pump, RunFlags& flags, std::function<void()> end_program);

  double Now() const { return pump_.Now(); }
  RunFlags& flags() { return flags_; }

  // Waits until done() holds or time_limit seconds have passed since t0. done() is tested
  // before each yield, and once more after a last look at what arrived when the thread was
  // held past the limit; a closed window ends the program after a yield.
  void WaitFor(const std::function<bool()>& done, double t0, float time_limit);

  // Lets pending window events run once; a closed window ends the program.
  void Yield();

  // Returns after the given seconds, or after one yield while a step has failed.
  void Delay(float seconds);

  // Ends the program now (closing ports and records is the caller's hook's business).
  [[noreturn]] void EndProgram();

 private:
  EventPump& pump_;
  RunFlags& flags_;
  std::function<void()> end_program_;
};

}  // namespace cal
