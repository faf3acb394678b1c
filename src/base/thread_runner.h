#pragma once

#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>

#include "base/background_runner.h"

namespace cal {

// A background job on a thread of its own; what it tells the window arrives through the
// window's event loop.
class ThreadRunner final : public BackgroundRunner {
 public:
  ThreadRunner() = default;
  ~ThreadRunner() override { Stop(); }
  ThreadRunner(const ThreadRunner&) = delete;
  ThreadRunner& operator=(const ThreadRunner&) = delete;

  void Run(std::function<bool()> step, std::function<void()> finished) override;
  void Post(std::function<void()> note) override;
  void Stop() override;

 private:
  std::unique_ptr<QThread> thread_;
  std::atomic<bool> stopping_{false};
  // Lives on the window's thread: what is queued to it runs there, and no longer once it
  // is gone (a stopped job's notes).
  std::unique_ptr<QObject> receiver_;
};

}  // namespace cal
