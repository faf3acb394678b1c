#include "central/central_reader.h"

#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <QTimer>
#include <memory>

#include "support/line_server_test.h"

namespace cal {
namespace {

using test::PostgresServer;

// The readers' connection against a throw-away server; another session can hold a lock.
class CentralReaderTest : public test::LineServerTest {
 protected:
  void TearDown() override {
    if (holder != nullptr) PQfinish(holder);
  }
  // Another session takes the units table and keeps it until the test ends.
  void LockUnits() {
    holder = PQconnectdb(server->ConnectionString("line").toUtf8().constData());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
    PQclear(PQexec(holder, "BEGIN"));
    PGresult* locked = PQexec(holder, "LOCK TABLE units IN ACCESS EXCLUSIVE MODE");
    ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK);
    PQclear(locked);
  }

  PGconn* holder = nullptr;
  ExchangeGuard guard{[] {}};
  int waits = 0;
  bool waiting = false;
  std::function<void(bool)> on_wait = [this](bool w) {
    waiting = w;
    waits += w;
  };
};

TEST_F(CentralReaderTest, AQueryBehindALockKeepsEventsRunningAndIsCancelledOrTimedOut) {
  LockUnits();
  CentralReader reader(server->ConnectionString("line"), QStringLiteral("A"), guard, on_wait);
  // The window's timer keeps firing while the query waits; the operator cancels it.
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (!waiting) return;
    EXPECT_TRUE(guard.busy());  // the window offers no other action meanwhile
    if (++ticks == 20) reader.Cancel();
  });
  timer.start(5);
  EXPECT_EQ(reader.StoredSerials(), std::nullopt);
  EXPECT_EQ(reader.error(), u"cancelled by the operator");
  EXPECT_GE(ticks, 20);
  EXPECT_FALSE(waiting);
  EXPECT_FALSE(guard.busy());
  timer.stop();

  // Without the operator the server ends the statement at its time limit.
  CentralReader limited(server->ConnectionString("line"), QStringLiteral("A"), guard, on_wait, /*statement_ms=*/200);
  EXPECT_EQ(limited.ClientModels(), std::nullopt);
  EXPECT_TRUE(limited.error().contains(u"statement timeout")) << limited.error().toStdString();

  // The lock gone, the same reader answers again.
  PQclear(PQexec(holder, "ROLLBACK"));
  EXPECT_EQ(reader.StoredSerials(), QStringList{});
}

TEST_F(CentralReaderTest, AServerThatDidNotAnswerIsNotWaitedForAgainAtOnce) {
  CentralReader reader(server->ConnectionString("line"), QStringLiteral("A"), guard, on_wait);
  ASSERT_TRUE(server->Stop());
  EXPECT_EQ(reader.Testers(), std::nullopt);
  const QString failure = reader.error();
  EXPECT_FALSE(failure.isEmpty());
  // Back at once: the failure is remembered for a few seconds, not tried again.
  ASSERT_TRUE(server->Start());
  EXPECT_EQ(reader.Testers(), std::nullopt);
  EXPECT_EQ(reader.error(), failure);
  // While another action runs the query is refused, never run inside it.
  guard.Run(ExchangeGuard::Kind::kExchange, [&] {
    EXPECT_EQ(reader.ClientModels(), std::nullopt);
    EXPECT_TRUE(reader.error().startsWith(u"another action runs"));
  });
}

// The server stopped or killed (as a crash would) under an open connection: the query that
// finds it gone drops the connection, so the first query once the server is back answers.
TEST_F(CentralReaderTest, AConnectionFoundBrokenIsDroppedAndTheFirstQueryOnceTheServerIsBackAnswers) {
  for (bool immediate : {true, false}) {
    CentralReader reader(server->ConnectionString("line"), QStringLiteral("A"), guard, on_wait);
    ASSERT_EQ(reader.Testers(), QStringList{}) << reader.error().toStdString();
    ASSERT_TRUE(server->Stop(immediate));
    EXPECT_EQ(reader.Testers(), std::nullopt) << immediate;
    ASSERT_TRUE(server->Start());
    EXPECT_EQ(reader.Testers(), QStringList{}) << immediate << " " << reader.error().toStdString();
  }
}

}  // namespace
}  // namespace cal
