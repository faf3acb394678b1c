/*
 * Builds the JSON entries queued for the central records and keeps the outbox tables inside the
 * records file: Outbox holds the queue, OutboxParked holds entries the server refused, and
 * RecordsFile holds the file's id. A save calls QueueUnit or QueueEepromBackup inside its own
 * transaction; these read back what was just written and append one compact JSON payload through
 * Queue. The sender reads entries in id order with Next or NextBatch, then clears them with Remove
 * or RemoveAll, or sets them aside with Park. enabled_, file_id_ and successor_of_ mirror the
 * RecordsFile row and are refreshed by ReadState, Enable and RenewFileId.
 */
#include "records/outbox.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <algorithm>
#include <utility>
#include <vector>

#include "records/report_extras.h"

namespace cal {

namespace {

// A stored value as the server's entry carries it.
QJsonValue JsonColumn(const RecordsFile::Statement& row, int column) {
  // Either engine number kind goes out as a JSON double. Text falls through to the read after the
  // switch, so a stored "12" stays the JSON string "12".
  switch (row.KindOf(column)) {
    case RecordsFile::Statement::Kind::kNull:
      return QJsonValue::Null;
    case RecordsFile::Statement::Kind::kNumber:
      return row.Double(column);
    case RecordsFile::Statement::Kind::kText:
      break;
  }
  return row.Text(column);
}

}  // namespace

// The AUTOINCREMENT Id given to the new row is the entry's place in sending order. NoteQueued
// tells the file that the current save has queued an entry.
bool Outbox::Queue(const QByteArray& payload) {
  RecordsFile::Statement insert(file_, "INSERT INTO \"Outbox\" (\"Entry\") VALUES (?1)");
  if (!insert.ok()) return file_.Refused("Queuing for the central records");
  insert.Bind(1, payload);
  if (insert.Next() != RecordsFile::Step::kDone)
    return file_.Refused("Queuing for the central records");
  file_.NoteQueued();
  return true;
}

// Returns true without queuing while the file has no outbox, so a save can call it
// unconditionally. The unit object copies every column of the row under its stored name, so a
// column added to SNs reaches the server without a change here.
bool Outbox::QueueUnit(qint64 rowid, bool with_report, bool saved_now) {
  if (!enabled_) return true;
  QJsonObject unit;
  if (!file_.ReadRows("Queuing the unit", "SELECT * FROM \"SNs\" WHERE rowid = ?1",
                      {QString::number(rowid)}, [&](const RecordsFile::Statement& row) {
                        for (int i = 0; i < row.ColumnCount(); ++i) {
                          unit.insert(row.ColumnName(i), JsonColumn(row, i));
                        }
                      })) {
    return false;
  }
  // A rowid with no row leaves the object empty. Queuing then fails, and so does the save that
  // called it.
  if (unit.isEmpty()) return file_.Refused("Queuing the unit");
  QJsonObject entry{
      {QStringLiteral("kind"), with_report ? QStringLiteral("report") : QStringLiteral("unit")},
      {QStringLiteral("unit"), unit}};
  // History entries queued by Enable pass saved_now false and carry no saved_at, because their
  // save times are unknown.
  if (saved_now) {
    entry.insert(QStringLiteral("saved_at"), clock_().toUTC().toString(Qt::ISODateWithMs));
  }
  if (with_report) {
    QJsonArray rows;
    // The report rows are matched on the unit row's own SN, in insertion order. Each row becomes a
    // seven-cell array in the order of the selected columns.
    if (!file_.ReadRows(
            "Queuing the report rows",
            "SELECT \"Step\", \"SV\", \"DV\", \"OV\", \"SC\", \"DC\", \"OC\" FROM \"REPORT\" "
            "WHERE \"SN\" = ?1 ORDER BY rowid",
            {unit.value(QStringLiteral("SN")).toString()}, [&](const RecordsFile::Statement& row) {
              QJsonArray cells;
              for (int i = 0; i < 7; ++i) cells.append(JsonColumn(row, i));
              rows.append(cells);
            })) {
      return false;
    }
    entry.insert(QStringLiteral("rows"), rows);
    const std::optional<RecordsQueries::ReportExtras> extras = ReadReportExtras(file_, unit.value(QStringLiteral("SN")).toString());
    // An engine error while reading the extras fails the whole queuing, so no report entry goes
    // out without them.
    if (!extras) return false;
    AddReportExtras(entry, *extras);
  }
  return Queue(QJsonDocument(entry).toJson(QJsonDocument::Compact));
}

bool Outbox::QueueEepromBackup(const QString& serial, const QString& taken) {
  if (!enabled_) return true;
  QJsonArray rows;
  // "SN" IS ?1 matches as = does, and also matches when both sides are NULL.
  if (!file_.ReadRows("Queuing the EEPROM backup",
                      "SELECT \"Add\", \"ED1\", \"ED2\", \"ED3\", \"ED4\" FROM \"EepromBackup\" "
                      "WHERE \"SN\" IS ?1 AND \"Taken\" = ?2 ORDER BY \"Add\"",
                      {serial, taken}, [&](const RecordsFile::Statement& row) {
                        QJsonArray cells;
                        for (int i = 0; i < 5; ++i) cells.append(JsonColumn(row, i));
                        rows.append(cells);
                      })) {
    return false;
  }
  QString mark;
  // Only files whose EepromBackup has a Mark column are asked. max() gives one value for all the
  // rows of this backup.
  if (file_.HasColumn("EepromBackup", "Mark") &&
      !file_.ReadRows("Queuing the EEPROM backup",
                      "SELECT max(\"Mark\") FROM \"EepromBackup\" WHERE \"SN\" IS ?1 AND \"Taken\" = ?2",
                      {serial, taken}, [&](const RecordsFile::Statement& row) { mark = row.Text(0); })) {
    return false;
  }
  QJsonObject entry{{QStringLiteral("kind"), QStringLiteral("eeprom")},
                    {QStringLiteral("sn"), serial},
                    {QStringLiteral("taken"), taken},
                    {QStringLiteral("rows"), rows}};
  // A backup without a mark is sent without the key.
  if (!mark.isEmpty()) entry.insert(QStringLiteral("mark"), mark);
  return Queue(QJsonDocument(entry).toJson(QJsonDocument::Compact));
}

// All state is cleared first, so a closed file, or one without a RecordsFile table, reads as
// having no outbox.
void Outbox::ReadState() {
  enabled_ = false;
  file_id_.clear();
  successor_of_.clear();
  if (!file_.HasTable("RecordsFile")) return;
  // (SuccessorOf is added when a file first takes a new id.)
  file_.ReadRows("Reading the records file's id", "SELECT * FROM \"RecordsFile\" LIMIT 1", {},
                 [&](const RecordsFile::Statement& row) {
                   for (int i = 0; i < row.ColumnCount(); ++i) {
                     if (row.ColumnName(i) == u"FileId") file_id_ = row.Text(i);
                     if (row.ColumnName(i) == u"SuccessorOf") successor_of_ = row.Text(i);
                   }
                 });
  // A file that has an outbox goes on queuing, with or without a server named: what is
  // saved meanwhile still reaches the server once it is named again.
  enabled_ = !file_id_.isEmpty();
}

// Creating the tables, creating the id and queuing the history all run in one transaction. Any
// failure removes all three together.
bool Outbox::Enable() {
  if (enabled_) return true;
  return file_.InTransaction("Making the outbox of the central records", [&] {
    if (!file_.Exec(
            "CREATE TABLE IF NOT EXISTS \"Outbox\" (\"Id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
            "\"Entry\" TEXT NOT NULL)") ||
        // Counting the waiting entries reads this small index, not their payloads.
        !file_.Exec("CREATE INDEX IF NOT EXISTS \"Outbox_Id\" ON \"Outbox\"(\"Id\")") ||
        !file_.Exec("CREATE TABLE IF NOT EXISTS \"RecordsFile\" (\"FileId\" TEXT NOT NULL)")) {
      return file_.Refused("Making the outbox of the central records");
    }
    file_id_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
    RecordsFile::Statement insert(file_, "INSERT INTO \"RecordsFile\" VALUES (?1)");
    if (!insert.ok()) return file_.Refused("Making the outbox of the central records");
    insert.Bind(1, file_id_);
    if (insert.Next() != RecordsFile::Step::kDone)
      return file_.Refused("Making the outbox of the central records");
    // Set before QueueHistory because QueueUnit and QueueEepromBackup return early while it is
    // false.
    enabled_ = true;
    if (QueueHistory()) return true;
    // The transaction is undone, so the members must agree with a file that has no outbox again.
    enabled_ = false;  // rolled back
    file_id_.clear();
    return false;
  });
}

bool Outbox::QueueHistory() {
  // Each unit's first row (the one the station reads and updates), with its report rows
  // when it has any, then every EEPROM backup.
  std::vector<std::pair<qint64, bool>> units;
  // Example: SNs rows 5 "A1", 7 "B2" and 9 "A1" group into A1 (min 5) and B2 (min 7). They are
  // queued as rows 5 then 7, in the order the units were first stored.
  if (!file_.ReadRows(
          "Queuing the stored units",
          "SELECT min(rowid), EXISTS (SELECT 1 FROM \"REPORT\" r WHERE r.\"SN\" = s.\"SN\") "
          "FROM \"SNs\" s WHERE \"SN\" IS NOT NULL GROUP BY \"SN\" ORDER BY min(rowid)",
          {}, [&](const RecordsFile::Statement& row) {
            // EXISTS yields 0 or 1, read here as whether to send the unit as a report.
            units.emplace_back(row.Int64(0), row.Int(1) != 0);
          })) {
    return false;
  }
  for (const auto& [rowid, reported] : units) {
    if (!QueueUnit(rowid, reported, /*saved_now=*/false)) return false;
  }
  QList<QStringList> backups;
  // DISTINCT ("SN", "Taken") gives one pair per backup, since each backup's rows share both
  // values. The pairs are queued oldest first.
  if (file_.HasTable("EepromBackup") &&
      !file_.ReadRows("Queuing the EEPROM backups",
                      "SELECT DISTINCT \"SN\", \"Taken\" FROM \"EepromBackup\" ORDER BY \"Taken\"",
                      {}, [&](const RecordsFile::Statement& row) {
                        backups.append({row.Text(0), row.Text(1)});
                      })) {
    return false;
  }
  for (const QStringList& backup : backups) {
    if (!QueueEepromBackup(backup[0], backup[1])) return false;
  }
  return true;
}

// Every AUTOINCREMENT id is above 0, so the default after of 0 starts from the oldest entry.
std::optional<std::optional<Outbox::Entry>> Outbox::Next() {
  const std::optional<std::vector<Entry>> batch = NextBatch(1);
  if (!batch) return std::nullopt;
  return batch->empty() ? std::optional<Entry>() : std::optional(batch->front());
}

// The parameters are bound by position: limit is ?1 and after is ?2. Example: with ids 3, 4 and 8,
// after 3 and limit 2 give 4 and 8.
std::optional<std::vector<Outbox::Entry>> Outbox::NextBatch(int limit, qint64 after) {
  std::vector<Entry> entries;
  if (!file_.ReadRows("Reading the outbox",
                      "SELECT \"Id\", \"Entry\" FROM \"Outbox\" WHERE \"Id\" > ?2 ORDER BY \"Id\" LIMIT ?1",
                      {QString::number(limit), QString::number(after)},
                      [&](const RecordsFile::Statement& row) { entries.push_back({row.Int64(0), row.Bytes(1)}); })) {
    return std::nullopt;
  }
  return entries;
}

namespace {

// The unit an entry is about and its kind.
std::pair<QString, QString> UnitAndKind(const QByteArray& payload) {
  // A payload that is not a JSON object reads as an empty object. Both unit and kind then come
  // back empty, and the entry makes nothing older.
  const QJsonObject entry = QJsonDocument::fromJson(payload).object();
  const QString kind = entry.value(QStringLiteral("kind")).toString();
  const QString unit = kind == u"eeprom" ? entry.value(QStringLiteral("sn")).toString()
                                         : entry.value(QStringLiteral("unit")).toObject().value(QStringLiteral("SN")).toString();
  return {unit, kind};
}

// Id is a plain INTEGER PRIMARY KEY, so a parked entry keeps its queue id. Unit uses NOCASE, so
// the superseding match in RemoveOne ignores letter case.
constexpr const char* kCreateParked =
    "CREATE TABLE IF NOT EXISTS \"OutboxParked\" (\"Id\" INTEGER PRIMARY KEY, \"Entry\" TEXT NOT NULL, "
    "\"Unit\" TEXT COLLATE NOCASE, \"Kind\" TEXT, \"Reason\" TEXT, \"ParkedAt\" TEXT, "
    "\"Superseded\" INTEGER NOT NULL DEFAULT 0)";

}  // namespace

std::optional<QByteArray> Outbox::Payload(qint64 id) {
  std::optional<QByteArray> payload;
  if (!file_.ReadRows("Reading the outbox", "SELECT \"Entry\" FROM \"Outbox\" WHERE \"Id\" = ?1",
                      {QString::number(id)}, [&](const RecordsFile::Statement& row) { payload = row.Bytes(0); })) {
    return std::nullopt;
  }
  // An id with no row yields an empty payload rather than nullopt. Only an engine error yields
  // nothing.
  return payload.value_or(QByteArray());
}

bool Outbox::Remove(qint64 id) { return RemoveAll({id}); }

bool Outbox::RemoveAll(const std::vector<qint64>& ids) {
  return file_.InTransaction("Clearing a sent entry", [&] {
    // all_of stops at the first failure. InTransaction then rolls back the removals already done,
    // so either every id is cleared or none is.
    return std::all_of(ids.begin(), ids.end(), [&](qint64 id) { return RemoveOne(id); });
  });
}

bool Outbox::RemoveOne(qint64 id) {
  const std::optional<QByteArray> payload = Payload(id);
  if (!payload) return false;
  // A report makes the unit's parked rows and reports older; a unit row its parked rows.
  const auto [unit, kind] = UnitAndKind(*payload);
  // Example: parked entries 5 (unit, "A1") and 7 (report, "a1"). Clearing report 9 for A1 marks
  // both. Clearing unit 9 marks only 5. Parked entries with higher ids are never marked.
  if ((kind == u"unit" || kind == u"report") && file_.HasTable("OutboxParked")) {
    RecordsFile::Statement older(file_,
                                 "UPDATE \"OutboxParked\" SET \"Superseded\" = 1 WHERE \"Unit\" = ?1 AND "
                                 "\"Id\" < ?2 AND (\"Kind\" = 'unit' OR (\"Kind\" = 'report' AND ?3 = 'report'))");
    if (!older.ok()) return file_.Refused("Clearing a sent entry");
    older.Bind(1, unit);
    older.Bind(2, id);
    older.Bind(3, kind);
    if (older.Next() != RecordsFile::Step::kDone) return file_.Refused("Clearing a sent entry");
  }
  RecordsFile::Statement drop(file_, "DELETE FROM \"Outbox\" WHERE \"Id\" = ?1");
  if (!drop.ok()) return file_.Refused("Clearing a sent entry");
  drop.Bind(1, id);
  // Deleting an id that is not there still ends in kDone and counts as success.
  return drop.Next() == RecordsFile::Step::kDone || file_.Refused("Clearing a sent entry");
}

bool Outbox::Park(qint64 id, const QString& reason) {
  // The copy and the delete share one transaction, so an entry never sits in both tables or in
  // neither. OR REPLACE deletes a row parked earlier under the same Id, and its Superseded goes
  // back to the default 0.
  return file_.InTransaction("Setting a refused entry aside", [&] {
    const std::optional<QByteArray> payload = Payload(id);
    // The parked table is created on the first park.
    if (!payload || !file_.Exec(kCreateParked)) return file_.Refused("Setting a refused entry aside");
    const auto [unit, kind] = UnitAndKind(*payload);
    RecordsFile::Statement park(file_,
                                "INSERT OR REPLACE INTO \"OutboxParked\" (\"Id\", \"Entry\", \"Unit\", \"Kind\", "
                                "\"Reason\", \"ParkedAt\") SELECT \"Id\", \"Entry\", ?2, ?3, ?4, "
                                "strftime('%Y-%m-%dT%H:%M:%S', 'now') FROM \"Outbox\" WHERE \"Id\" = ?1");
    RecordsFile::Statement drop(file_, "DELETE FROM \"Outbox\" WHERE \"Id\" = ?1");
    if (!park.ok() || !drop.ok()) return file_.Refused("Setting a refused entry aside");
    park.Bind(1, id);
    park.BindText(2, unit);
    park.BindText(3, kind);
    park.Bind(4, reason);
    drop.Bind(1, id);
    return (park.Next() == RecordsFile::Step::kDone && drop.Next() == RecordsFile::Step::kDone) ||
           file_.Refused("Setting a refused entry aside");
  });
}

int Outbox::ParkedCount() {
  // A missing table means nothing was ever parked. That reads as 0 on an open file and as -1 on a
  // closed one.
  if (!file_.HasTable("OutboxParked")) return file_.IsOpen() ? 0 : -1;
  int count = -1;
  file_.ReadRows("Counting the refused entries", "SELECT count(*) FROM \"OutboxParked\"", {},
                 [&](const RecordsFile::Statement& row) { count = row.Int(0); });
  return count;
}

int Outbox::RetryParked() {
  if (!file_.HasTable("OutboxParked")) return file_.IsOpen() ? 0 : -1;
  int queued = 0;
  const bool ok = file_.InTransaction("Sending the refused entries again", [&] {
    // Superseded entries are dropped rather than sent again. The rest go back under their original
    // ids, so they come before every entry queued after them.
    if (!file_.Exec("DELETE FROM \"OutboxParked\" WHERE \"Superseded\" <> 0") ||
        !file_.Exec("INSERT INTO \"Outbox\" (\"Id\", \"Entry\") SELECT \"Id\", \"Entry\" FROM \"OutboxParked\"")) {
      return file_.Refused("Sending the refused entries again");
    }
    // Read between the INSERT and the final DELETE, so it counts the entries put back.
    queued = file_.Changes();
    return file_.Exec("DELETE FROM \"OutboxParked\"") || file_.Refused("Sending the refused entries again");
  });
  return ok ? queued : -1;
}

qint64 Outbox::Counter() {
  qint64 counter = 0;
  // sqlite_sequence holds the Outbox counter only after a first insert; until then no row matches
  // and the counter stays 0.
  if (!file_.ReadRows("Reading the outbox's counter", "SELECT seq FROM sqlite_sequence WHERE name = 'Outbox'", {},
                      [&](const RecordsFile::Statement& row) { counter = row.Int64(0); })) {
    return -1;
  }
  return counter;
}

bool Outbox::RenewFileId(const QString& old_id) {
  // The comparison makes the renewal happen once. A second caller holding the same old id finds it
  // already changed and succeeds without acting.
  if (old_id != file_id_) return true;  // renewed already
  const QString renewed = QUuid::createUuid().toString(QUuid::WithoutBraces);
  const bool ok = file_.InTransaction("Giving the records file a new id", [&] {
    // A file made before ids were renewed lacks the column.
    bool has_column = false;
    {
      // LIMIT 0 prepares the statement and exposes the column names without reading a row.
      RecordsFile::Statement columns(file_, "SELECT * FROM \"RecordsFile\" LIMIT 0");
      for (int i = 0; columns.ok() && i < columns.ColumnCount(); ++i) has_column |= columns.ColumnName(i) == u"SuccessorOf";
    }
    if (!has_column && !file_.Exec("ALTER TABLE \"RecordsFile\" ADD COLUMN \"SuccessorOf\" TEXT")) {
      return file_.Refused("Giving the records file a new id");
    }
    // There is no WHERE: the table holds the file's single row.
    RecordsFile::Statement update(file_, "UPDATE \"RecordsFile\" SET \"FileId\" = ?1, \"SuccessorOf\" = ?2");
    if (!update.ok()) return file_.Refused("Giving the records file a new id");
    update.Bind(1, renewed);
    update.Bind(2, old_id);
    return update.Next() == RecordsFile::Step::kDone || file_.Refused("Giving the records file a new id");
  });
  if (!ok) return false;
  // The members change only after the commit, so a failed renewal leaves them matching the file.
  successor_of_ = old_id;
  file_id_ = renewed;
  return true;
}

int Outbox::Count() {
  int count = -1;
  // count(*) always yields one row. -1 remains only when the read itself fails.
  if (!file_.ReadRows("Counting the outbox", "SELECT count(*) FROM \"Outbox\"", {},
                      [&](const RecordsFile::Statement& row) { count = row.Int(0); })) {
    return -1;
  }
  return count;
}

}  // namespace cal
