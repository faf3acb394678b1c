#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "support/postgres_server.h"

namespace cal::test {

// A small made-up line on a throw-away server, pushed by the stations' own records and
// link: three stations and three supply models over November 2026, about 250 calibrations
// with failures and their rework, two meters (MTR/1%2 on Line-A and
// Line-B, a serial to be encoded in an address; MTR-2 on Line-C),
// a tester whose name is markup, and the stations' heartbeats (Line-C's dated two minutes
// ago, its meter past due; one more of a station named as markup). The view reads it as the login line_view (calibration_reader).
struct MadeUpLine {
  static constexpr const char* kDatabase = "line";
  // A tester's name holds at most 24 characters at a station: markup that would run.
  static constexpr const char* kMarkupTester = "<svg onload=alert(1)>";
  // A station's name in its heartbeat is not limited so.
  static constexpr const char* kMarkupStation = "<script>alert(1)</script>";
  static constexpr int kUnits = 240;
  // Every seventh unit fails first and passes a day later; every 40th fails for good.
  static bool FailsFirst(int i) { return i % 7 == 3; }
  static bool FailsForGood(int i) { return i % 40 == 17; }

  // Fills the database "line" of `server` (made here); false with `error` saying why.
  static bool Make(PostgresServer& server, QString& error);
  // The view's login line_view (password "view-secret"), in the reader role.
  static bool AddReader(PostgresServer& server, QString& error);
};

// kvr-line-view as a process of its own on a free loopback port, reading through the reader
// login; ended when destroyed.
class LineViewProcess {
 public:
  LineViewProcess(PostgresServer& server, const QString& extra_config = {});
  ~LineViewProcess();
  // Empty when it listens; otherwise why not (with its output).
  const QString& error() const { return error_; }
  QString Url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path); }
  int port() const { return port_; }
  QString Output();
  QString folder() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
  QProcess process_;
  int port_ = 0;
  QString error_;
};

}  // namespace cal::test
