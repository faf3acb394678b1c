#pragma once

#include <functional>

namespace cal {

// Work that grows with the records' history, run off the window's thread one job at a time:
// the window goes on meanwhile and hears of the job only on its own thread.
class BackgroundRunner {
 public:
  virtual ~BackgroundRunner() = default;

  // Runs step() off the window's thread again and again until it returns false, then
  // finished() on the window's thread (which must not start another job: a job that has
  // more to do after telling the window so posts it). A new job stops the one before.
  virtual void Run(std::function<bool()> step, std::function<void()> finished) = 0;
  // From inside a step: runs `note` on the window's thread (progress to show).
  virtual void Post(std::function<void()> note) = 0;
  // Ends the job after its running step and returns once that step has ended; its
  // finished() never runs and no posted note runs any more.
  virtual void Stop() = 0;
};

}  // namespace cal
