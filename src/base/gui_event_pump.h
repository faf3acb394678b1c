#pragma once

#include <QElapsedTimer>

#include "base/event_pump.h"

namespace cal {

// Waits in the Qt event loop of the calling thread: window events and serial-port
// arrivals wake it, a timer wakes it at the deadline.
class GuiEventPump : public EventPump {
 public:
  GuiEventPump();

  double Now() const override;
  void ProcessPending() override;
  void WaitUntil(double deadline) override;
  std::unique_ptr<BackgroundRunner> NewRunner() override;

 private:
  QElapsedTimer clock_;
};

}  // namespace cal
