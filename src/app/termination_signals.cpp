/*
 * Turns SIGTERM and SIGINT into Received on the event loop: the handler writes the signal number
 * as one byte into one end of a non-blocking socket pair, and a QSocketNotifier on the other end
 * drains the bytes and emits each one. The pair and the saved earlier actions are process-wide, so
 * only one instance owns them at a time.
 */
#include "app/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/logging.h"

namespace cal {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};
int g_fds[2] = {-1, -1};  // written by the handler, read by the notifier
struct sigaction g_previous[2];

void OnSignal(int signal) {
  const char byte = static_cast<char>(signal);
  // Only async-signal-safe calls here; a full pipe loses nothing that matters.
  [[maybe_unused]] const ssize_t written = ::write(g_fds[0], &byte, 1);
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  // A second instance keeps no notifier, so its ok() is false.
  if (g_fds[0] >= 0) {
    qCWarning(lcApp) << "termination signals are taken over already";
    return;
  }
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_fds) != 0) {
    qCWarning(lcApp) << "no pipe for termination signals";
    g_fds[0] = g_fds[1] = -1;
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(g_fds[1], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    char byte = 0;
    while (::read(g_fds[1], &byte, 1) == 1) emit Received(byte);
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
}

TerminationSignals::~TerminationSignals() {
  if (!notifier_) return;
  // Earlier actions come back before the pair closes, so no late signal writes to a closed
  // descriptor.
  for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  notifier_.reset();
  ::close(g_fds[0]);
  ::close(g_fds[1]);
  g_fds[0] = g_fds[1] = -1;
}

}  // namespace cal
