/*
 * Refuses with false while busy; otherwise raises the kind's flag, announces it, runs the action
 * and lowers the flag however the action ends.
 */
#include "base/exchange_guard.h"

#include <QScopeGuard>

#include "base/logging.h"

namespace cal {

bool ExchangeGuard::Run(Kind kind, const std::function<void()>& action) {
  if (busy()) {
    qCDebug(lcBase) << "refused: another device action runs";
    return false;
  }
  Flag(kind) = true;
  if (changed_) changed_();
  // Released however the action ends.
  const auto release = qScopeGuard([&] {
    Flag(kind) = false;
    if (changed_) changed_();
  });
  action();
  return true;
}

}  // namespace cal
