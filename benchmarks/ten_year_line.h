#pragma once

#include <QString>
#include <optional>

#include "support/postgres_server.h"

namespace cal::bench {

constexpr int kCentralUnits = 5000000;
constexpr int kCentralReported = 50000;  // units of station st-3 with report rows

// Ten years of a line in the database "line" of `server`: kCentralUnits units of ten
// stations st-0..st-9 (the report rows of kCentralReported of them), each with its
// calibration event (one meter "MY-st-N-YEAR" and one shunt a station, changed each year;
// March 2026's events with their 40 points), the kept sums made, vacuumed and checkpointed.
// Prints "<bench>: ... made in N s"; false with `error` saying why.
bool MakeTenYearLine(cal::test::PostgresServer& server, const char* bench, QString& error);

// What /proc tells of a process: the CPU seconds it has used (user and system) and its
// parent's pid; nothing when it is gone.
struct ProcessCpu {
  double seconds;
  QString parent;
};
std::optional<ProcessCpu> ReadProcessCpu(const QString& pid);

}  // namespace cal::bench
