/*
 * Keeps the supply's EEPROM in the records file: TB1 is the station's copy of the unit, and
 * EepromBackup holds a unit's memory as read before a write. Reads go through ReadRows, which
 * binds the serial and time, turns each row into an address and four cells, and gives none rather
 * than a partial list when the engine stops early. UpdateCopy and SaveBackup each run inside one
 * transaction on file_. SaveBackup creates or extends its table on demand and queues the backup
 * for the outbox within the same call. Backups also works on files that lack the table or its Mark
 * column.
 */
#include "records/eeprom_store.h"

namespace cal {

std::optional<std::vector<EepromStore::Row>> EepromStore::ReadRows(const char* sql,
                                                                   const QString& serial,
                                                                   const QString& taken) {
  if (!file_.IsOpen()) return std::nullopt;
  RecordsFile::Statement query(file_, sql);
  if (!query.ok()) return std::nullopt;
  query.Bind(1, serial);  // (a statement without parameters ignores them)
  query.Bind(2, taken);
  std::vector<Row> rows;
  RecordsFile::Step step = RecordsFile::Step::kRow;
  // The loop stops at the first step that is not a row.
  while ((step = query.Next()) == RecordsFile::Step::kRow) {
    Row row;
    row.address = query.Int(0);
    for (int i = 0; i < 4; ++i) row.cells[i] = QString::fromLatin1(query.Bytes(i + 1));
    rows.push_back(row);
  }
  // Only kDone counts as complete, so an error part-way through returns none and never a shortened
  // list.
  if (step != RecordsFile::Step::kDone) return std::nullopt;
  return rows;
}

std::optional<std::vector<EepromStore::Row>> EepromStore::ReadCopy() {
  // Neither parameter is used here.
  return ReadRows(
      "SELECT \"Add\", \"ED1\", \"ED2\", \"ED3\", \"ED4\" FROM \"TB1\" ORDER BY \"Add\"", QString(),
      QString());
}

bool EepromStore::UpdateCopy(const std::vector<Row>& rows) {
  // The IS NOT tests make only rows whose cells differ count as updates. A NULL cell against text
  // counts as a difference. An address missing from TB1 matches no row and is not an error.
  return file_.InTransaction("Storing the EEPROM copy", [&] {
    RecordsFile::Statement update(
        file_,
        "UPDATE \"TB1\" SET \"ED1\" = ?1, \"ED2\" = ?2, \"ED3\" = ?3, \"ED4\" = ?4 "
        "WHERE \"Add\" = ?5 AND (\"ED1\" IS NOT ?1 OR \"ED2\" IS NOT ?2 OR "
        "\"ED3\" IS NOT ?3 OR \"ED4\" IS NOT ?4)");
    if (!update.ok()) return file_.Refused("Storing the EEPROM copy");
    for (const Row& row : rows) {
      for (int i = 0; i < 4; ++i) update.BindText(i + 1, row.cells[i]);
      update.Bind(5, row.address);
      if (update.Next() != RecordsFile::Step::kDone)
        return file_.Refused("Storing the EEPROM copy");
      // Reset lets the one prepared statement be reused; every parameter is bound again for each
      // row.
      update.Reset();
    }
    return true;
  });
}

bool EepromStore::SaveBackup(const QString& serial, const QDateTime& taken,
                             const std::vector<Row>& rows, const QString& mark) {
  // Milliseconds keep two backups taken in the same second apart. Every row of one backup shares
  // this text, which Backups groups by and Backup selects by.
  const QString when = taken.toString(Qt::ISODateWithMs);
  return file_.Saving("Keeping a backup of the EEPROM", [&] {
    // A row that breaks a CHECK (an address outside 0–159, a cell that is not two characters long,
    // a serial over 16 characters) fails its insert and refuses the whole backup.
    if (!file_.Exec(
            "CREATE TABLE IF NOT EXISTS \"EepromBackup\" (\"SN\" TEXT CHECK (length(\"SN\") <= "
            "16), "
            "\"Taken\" TEXT NOT NULL, \"Add\" INTEGER NOT NULL CHECK (\"Add\" BETWEEN 0 AND 159), "
            "\"ED1\" TEXT CHECK (length(\"ED1\") = 2), \"ED2\" TEXT CHECK (length(\"ED2\") = 2), "
            "\"ED3\" TEXT CHECK (length(\"ED3\") = 2), \"ED4\" TEXT CHECK (length(\"ED4\") = "
            "2), \"Mark\" TEXT)") ||
        !file_.Exec("CREATE INDEX IF NOT EXISTS \"EepromBackup_SN\" ON \"EepromBackup\"(\"SN\", "
                    "\"Taken\")") ||
        // Files from before marks were kept get the column (their backups unmarked).
        (!file_.HasColumn("EepromBackup", "Mark") &&
         !file_.Exec("ALTER TABLE \"EepromBackup\" ADD COLUMN \"Mark\" TEXT"))) {
      return file_.Refused("Keeping a backup of the EEPROM");
    }
    RecordsFile::Statement insert(
        file_, "INSERT INTO \"EepromBackup\" (\"SN\", \"Taken\", \"Add\", \"ED1\", \"ED2\", \"ED3\", "
               "\"ED4\", \"Mark\") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!insert.ok()) return file_.Refused("Keeping a backup of the EEPROM");
    for (const Row& row : rows) {
      insert.Bind(1, serial);
      insert.Bind(2, when);
      insert.Bind(3, row.address);
      for (int i = 0; i < 4; ++i) insert.Bind(i + 4, row.cells[i]);
      insert.BindText(8, mark);
      if (insert.Next() != RecordsFile::Step::kDone)
        return file_.Refused("Keeping a backup of the EEPROM");
      insert.Reset();
    }
    // The transaction's result is the outbox's queueing result.
    return outbox_.QueueEepromBackup(serial, when);
  });
}

std::vector<EepromStore::Kept> EepromStore::Backups(const QString& serial) {
  std::vector<Kept> kept;
  // A closed file and a file without backups both give an empty list, without an error.
  if (!file_.IsOpen() || !file_.HasTable("EepromBackup")) return kept;
  const bool marked = file_.HasColumn("EepromBackup", "Mark");
  // All rows of one backup share one mark, so max() returns that mark for each time. Files without
  // the column get a NULL mark.
  file_.ReadRows("Listing the EEPROM backups",
                 marked ? "SELECT \"Taken\", max(\"Mark\") FROM \"EepromBackup\" WHERE \"SN\" = ?1 "
                          "GROUP BY \"Taken\" ORDER BY \"Taken\" DESC"
                        : "SELECT DISTINCT \"Taken\", NULL FROM \"EepromBackup\" WHERE \"SN\" = ?1 "
                          "ORDER BY \"Taken\" DESC",
                 {serial}, [&](const RecordsFile::Statement& row) { kept.push_back({row.Text(0), row.Text(1)}); });
  return kept;
}

std::optional<std::vector<EepromStore::Row>> EepromStore::Backup(const QString& serial,
                                                                 const QString& taken) {
  // Expects the exact time text that Backups returned.
  return ReadRows(
      "SELECT \"Add\", \"ED1\", \"ED2\", \"ED3\", \"ED4\" FROM \"EepromBackup\" "
      "WHERE \"SN\" = ?1 AND \"Taken\" = ?2 ORDER BY \"Add\"",
      serial, taken);
}

}  // namespace cal
