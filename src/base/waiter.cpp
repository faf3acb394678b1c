#include "base/waiter.h"

#include <cstdlib>
#include <utility>

namespace cal {

Waiter::Waiter(EventPump& pump, RunFlags& flags, std::function<void()> end_program)
    : pump_(pump), flags_(flags), end_program_(std::move(end_program)) {}

void Waiter::WaitFor(const std::function<bool()>& done, double t0, float time_limit) {
  const double deadline = t0 + static_cast<double>(time_limit);
  bool waited = false;
  // Elapsed time is compared in single precision, as the time limits are given.
  while (!done() && static_cast<float>(pump_.Now() - t0) < time_limit) {
    pump_.WaitUntil(deadline);
    waited = true;
    if (flags_.closing) EndProgram();
  }
  // A step elsewhere on this thread (a slow query, a file another connection holds) may have
  // held it past the limit while the reply came: one more look takes what is there.
  if (waited && !done()) {
    pump_.ProcessPending();
    if (flags_.closing) EndProgram();
  }
}

void Waiter::Yield() {
  pump_.ProcessPending();
  if (flags_.closing) EndProgram();
}

void Waiter::Delay(float seconds) {
  const double end = pump_.Now() + static_cast<double>(seconds);
  if (pump_.Now() >= end) return;
  do {
    if (flags_.step_failed) {
      pump_.ProcessPending();
    } else {
      pump_.WaitUntil(end);
    }
    if (flags_.step_failed) return;
  } while (pump_.Now() < end);
}

void Waiter::EndProgram() {
  if (end_program_) end_program_();
  // The hook must not return; if it does, leave without running anything further.
  std::_Exit(0);
}

}  // namespace cal
