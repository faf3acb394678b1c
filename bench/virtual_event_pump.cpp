/*
 * Runs queued actions in virtual time. Events sit in a map keyed by time and then by insertion
 * sequence, so actions due at the same moment run in the order they were scheduled. ProcessPending
 * runs what is due, and WaitUntil moves the clock to the next event or to the deadline.
 * VirtualRunner turns a background job into a chain of events: each step schedules the next one
 * background_step_seconds later, so a job advances only while a test waits.
 */
#include "virtual_event_pump.h"

#include <algorithm>
#include <utility>

namespace cal {

namespace {

// A background job as events of virtual time: a test decides when its steps come.
class VirtualRunner final : public BackgroundRunner {
 public:
  explicit VirtualRunner(VirtualEventPump& pump) : pump_(pump) {}
  // Marks the shared job stopped, so a step already queued returns without running after the
  // runner is gone.
  ~VirtualRunner() override { Stop(); }
  VirtualRunner(const VirtualRunner&) = delete;
  VirtualRunner& operator=(const VirtualRunner&) = delete;

  void Run(std::function<bool()> step, std::function<void()> finished) override {
    Stop();
    job_ = std::make_shared<Job>(Job{std::move(step), std::move(finished)});
    Schedule(pump_, job_);
  }
  // Runs the note at once on the calling thread.
  void Post(std::function<void()> note) override { note(); }
  void Stop() override {
    if (job_) job_->stopped = true;
    job_.reset();
  }

 private:
  struct Job {
    std::function<bool()> step;
    std::function<void()> finished;
    bool stopped = false;
  };
  static void Schedule(VirtualEventPump& pump, const std::shared_ptr<Job>& job) {
    // The event holds a shared_ptr, so the Job outlives a reset job_. The pump is captured by
    // reference and must outlive every queued step.
    pump.After(pump.background_step_seconds, [&pump, job] {
      if (job->stopped) return;
      if (job->step()) {
        Schedule(pump, job);
      } else if (!job->stopped) {
        job->stopped = true;
        job->finished();
      }
    });
  }

  VirtualEventPump& pump_;
  std::shared_ptr<Job> job_;
};

}  // namespace

std::unique_ptr<BackgroundRunner> VirtualEventPump::NewRunner() { return std::make_unique<VirtualRunner>(*this); }

void VirtualEventPump::At(double time, std::function<void()> action) {
  // A past time is clamped to now and fires at the next RunDue. sequence_ breaks ties between
  // equal times.
  events_.emplace(std::make_pair(std::max(time, now_), sequence_++), std::move(action));
}

bool VirtualEventPump::RunDue() {
  bool ran = false;
  while (!events_.empty() && events_.begin()->first.first <= now_) {
    // The action is moved out and erased before it runs, so it may schedule new events safely;
    // those already due run in this same pass.
    auto action = std::move(events_.begin()->second);
    events_.erase(events_.begin());
    ran = true;
    action();
    if (std::exchange(held_, false)) break;  // the pass ends with the step that held it
  }
  return ran;
}

void VirtualEventPump::ProcessPending() {
  ++yields_;
  RunDue();
}

void VirtualEventPump::WaitUntil(double deadline) {
  ++yields_;
  // If anything due ran, the clock stays put so the caller can recheck its condition before time
  // moves.
  if (RunDue()) return;
  if (!events_.empty() && events_.begin()->first.first <= deadline) {
    // Jumps to the next event inside the deadline: with now 1.0, the next event at 1.2 and a
    // deadline of 1.5, the clock becomes 1.2 and that event runs. RunUntil loops to cover the
    // rest.
    now_ = events_.begin()->first.first;
    RunDue();
  } else {
    now_ = std::max(now_, deadline);
  }
}

}  // namespace cal
