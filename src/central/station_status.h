#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace cal {

// What a station tells the line about itself (the server's station_status row): what it is
// doing, the unit in work, its last verdict, what waits to be sent, its references and its
// records' upkeep.
struct StationStatus {
  // idle, stage, result, eeprom, stopped, closed
  QString state = QStringLiteral("idle");
  QString detail;                   // in words, as the window says it
  QString serial;                   // the unit in work
  int stage = 0;                    // 1 to 3 while one runs
  std::optional<double> progress;   // 0 to 1 of the stage running
  QString last_unit;
  QString last_verdict;             // PASS or FAIL
  int backlog = 0;                  // saves waiting for the server
  int parked = 0;                   // entries the server refused, set aside
  QByteArray references;            // [{"kind", "id", "due"}, ...] as JSON
  QString records;                  // the records' check and backup, in words

  friend bool operator==(const StationStatus&, const StationStatus&) = default;
};

}  // namespace cal
