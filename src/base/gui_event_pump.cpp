#include "base/gui_event_pump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cmath>

namespace cal {

GuiEventPump::GuiEventPump() { clock_.start(); }

double GuiEventPump::Now() const { return static_cast<double>(clock_.nsecsElapsed()) * 1e-9; }

void GuiEventPump::ProcessPending() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void GuiEventPump::WaitUntil(double deadline) {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  const double remaining = deadline - Now();
  if (remaining <= 0.0) return;
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  wake.start(static_cast<int>(std::ceil(remaining * 1000.0)));
  // Sleeps in the event dispatcher until something arrives; the timer bounds the sleep.
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace cal
