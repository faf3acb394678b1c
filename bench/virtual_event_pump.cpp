#include "virtual_event_pump.h"

#include <algorithm>

namespace cal {

void VirtualEventPump::At(double time, std::function<void()> action) {
  events_.emplace(std::make_pair(std::max(time, now_), sequence_++), std::move(action));
}

bool VirtualEventPump::RunDue() {
  bool ran = false;
  while (!events_.empty() && events_.begin()->first.first <= now_) {
    auto action = std::move(events_.begin()->second);
    events_.erase(events_.begin());
    ran = true;
    action();
  }
  return ran;
}

void VirtualEventPump::ProcessPending() {
  ++yields_;
  RunDue();
}

void VirtualEventPump::WaitUntil(double deadline) {
  ++yields_;
  if (RunDue()) return;
  if (!events_.empty() && events_.begin()->first.first <= deadline) {
    now_ = events_.begin()->first.first;
    RunDue();
  } else {
    now_ = std::max(now_, deadline);
  }
}

}  // namespace cal
