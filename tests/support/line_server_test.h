#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "support/postgres_server.h"

namespace cal::test {

// A throw-away server for the tests of this process (each test runs in a process of its own
// under ctest) with the line's database "line"; skipped where no server binaries are.
class LineServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<PostgresServer>();
    if (server->binaries_missing()) GTEST_SKIP() << server->unavailable().toStdString();
    ASSERT_TRUE(server->unavailable().isEmpty()) << server->unavailable().toStdString();
    ASSERT_TRUE(server->CreateDatabase(QStringLiteral("line")));
  }

  std::unique_ptr<PostgresServer> server;
};

}  // namespace cal::test
