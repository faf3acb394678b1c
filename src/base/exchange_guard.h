#pragma once

#include <functional>

namespace cal {

// One operator action with the devices at a time: a wizard stage, or an exchange such as a
// port choice, "Get SN", a print or an editor's read. Every panel's device action runs
// through the one guard, and the window offers none while it is busy (waits let window
// events through, so a second press would otherwise start an exchange inside the first).
class ExchangeGuard {
 public:
  enum class Kind { kStage, kExchange };

  // `changed` runs whenever the guard takes or leaves its state, so the window shows the
  // busy state before the action's first wait.
  explicit ExchangeGuard(std::function<void()> changed) : changed_(std::move(changed)) {}

  bool busy() const { return stage_running_ || exchanging_; }
  bool stage_running() const { return stage_running_; }

  // Runs the action unless another one runs; false when it did not run.
  bool Run(Kind kind, const std::function<void()>& action);

 private:
  bool& Flag(Kind kind) { return kind == Kind::kStage ? stage_running_ : exchanging_; }

  std::function<void()> changed_;
  bool stage_running_ = false;
  bool exchanging_ = false;
};

}  // namespace cal
