#include "base/gui_event_pump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "base/thread_runner.h"

namespace cal {

GuiEventPump::GuiEventPump() { clock_.start(); }

double GuiEventPump::Now() const { return static_cast<double>(clock_.nsecsElapsed()) * 1e-9; }

void GuiEventPump::ProcessPending() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void GuiEventPump::WaitUntil(double deadline) {
  const double remaining = deadline - Now();
  if (remaining <= 0.0) {
    ProcessPending();
    return;
  }
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  // (A wait without a real deadline wakes once a day and looks again.)
  wake.start(static_cast<int>(std::ceil(std::min(remaining, 86400.0) * 1000.0)));
  // One call: runs what is pending, or sleeps until something arrives (the timer bounds
  // the sleep). A separate non-blocking pass first could run the very event the caller
  // waits for and then sleep on to the deadline before the caller could look.
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

std::unique_ptr<BackgroundRunner> GuiEventPump::NewRunner() { return std::make_unique<ThreadRunner>(); }

}  // namespace cal
