#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

#include "records/outbox.h"
#include "records/records_file.h"

namespace cal {

// The supply's EEPROM in the records: TB1, the station's copy of the unit last read, and
// the backups of a unit's memory taken before the station writes it (table EepromBackup,
// made at the first backup), so a wrong write can be undone.
class EepromStore {
 public:
  EepromStore(RecordsFile& file, Outbox& outbox) : file_(file), outbox_(outbox) {}

  // One address of the supply's EEPROM: its four bytes as nibble-character pairs.
  struct Row {
    int address = 0;
    std::array<QString, 4> cells;
    friend bool operator==(const Row&, const Row&) = default;
  };

  const QString& error() const { return file_.error(); }

  // TB1, ordered by address; nothing on an engine error.
  std::optional<std::vector<Row>> ReadCopy();
  // Stores the rows whose cells differ from TB1's, in one transaction (all or nothing).
  bool UpdateCopy(const std::vector<Row>& rows);
  // The mark of the backup stage 1 takes before it writes a unit.
  static inline const QString kBeforeCalibration = QStringLiteral("before calibration");

  // Keeps the EEPROM as read from a unit before the station writes it, with its mark (empty
  // for the editor's; queued for the central records in the same transaction).
  bool SaveBackup(const QString& serial, const QDateTime& taken, const std::vector<Row>& rows,
                  const QString& mark = {});
  // A unit's backups: their times (ISO text) and marks, newest first.
  struct Kept {
    QString taken;
    QString mark;
  };
  std::vector<Kept> Backups(const QString& serial);
  std::optional<std::vector<Row>> Backup(const QString& serial, const QString& taken);

 private:
  std::optional<std::vector<Row>> ReadRows(const char* sql, const QString& serial,
                                           const QString& taken);

  RecordsFile& file_;
  Outbox& outbox_;
};

}  // namespace cal
