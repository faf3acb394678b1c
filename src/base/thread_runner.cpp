#include "base/thread_runner.h"

namespace cal {

void ThreadRunner::Run(std::function<bool()> step, std::function<void()> finished) {
  Stop();
  stopping_ = false;
  receiver_ = std::make_unique<QObject>();
  thread_.reset(QThread::create([this, step = std::move(step)] {
    while (!stopping_ && step()) {
    }
  }));
  // (finished() must not start another job itself: its thread is still being let go.)
  QObject::connect(thread_.get(), &QThread::finished, receiver_.get(), [this, finished = std::move(finished)] {
    if (!stopping_) finished();
  });
  thread_->start(QThread::LowPriority);
}

void ThreadRunner::Post(std::function<void()> note) {
  QMetaObject::invokeMethod(receiver_.get(), std::move(note), Qt::QueuedConnection);
}

void ThreadRunner::Stop() {
  if (thread_ == nullptr) return;
  stopping_ = true;
  thread_->wait();
  thread_.reset();
  receiver_.reset();  // with it, whatever the job queued and the window did not run yet
}

}  // namespace cal
