#include "app/termination_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QList>

namespace cal {
namespace {

TEST(TerminationSignalsTest, SigtermAndSigintArriveAsEvents) {
  QList<int> received;
  {
    TerminationSignals termination;
    ASSERT_TRUE(termination.ok());
    QObject::connect(&termination, &TerminationSignals::Received, [&](int s) { received << s; });
    // The process lives on: the signals only reach the event loop.
    ASSERT_EQ(raise(SIGTERM), 0);
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_TRUE(received.isEmpty());  // nothing runs inside the handler
    for (int i = 0; i < 10 && received.size() < 2; ++i) QCoreApplication::processEvents();
  }
  EXPECT_EQ(received, (QList<int>{SIGTERM, SIGINT}));
  // Once it is gone the signals have their old actions again.
  struct sigaction now {};
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace cal
