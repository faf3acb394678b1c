#include "records/outbox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <utility>
#include <vector>

namespace cal {

namespace {

// A stored value as the server's entry carries it.
QJsonValue JsonColumn(const RecordsFile::Statement& row, int column) {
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

bool Outbox::Queue(const QByteArray& payload) {
  RecordsFile::Statement insert(file_, "INSERT INTO \"Outbox\" (\"Entry\") VALUES (?1)");
  if (!insert.ok()) return file_.Refused("Queuing for the central records");
  insert.Bind(1, payload);
  if (insert.Next() != RecordsFile::Step::kDone)
    return file_.Refused("Queuing for the central records");
  file_.NoteQueued();
  return true;
}

bool Outbox::QueueUnit(qint64 rowid, bool with_report) {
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
  if (unit.isEmpty()) return file_.Refused("Queuing the unit");
  QJsonObject entry{
      {QStringLiteral("kind"), with_report ? QStringLiteral("report") : QStringLiteral("unit")},
      {QStringLiteral("unit"), unit}};
  if (with_report) {
    QJsonArray rows;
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
  }
  return Queue(QJsonDocument(entry).toJson(QJsonDocument::Compact));
}

bool Outbox::QueueEepromBackup(const QString& serial, const QString& taken) {
  if (!enabled_) return true;
  QJsonArray rows;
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
  const QJsonObject entry{{QStringLiteral("kind"), QStringLiteral("eeprom")},
                          {QStringLiteral("sn"), serial},
                          {QStringLiteral("taken"), taken},
                          {QStringLiteral("rows"), rows}};
  return Queue(QJsonDocument(entry).toJson(QJsonDocument::Compact));
}

void Outbox::ReadState() {
  enabled_ = false;
  file_id_.clear();
  if (!file_.HasTable("RecordsFile")) return;
  file_.ReadRows("Reading the records file's id", "SELECT \"FileId\" FROM \"RecordsFile\" LIMIT 1",
                 {}, [&](const RecordsFile::Statement& row) { file_id_ = row.Text(0); });
  // A file that has an outbox goes on queuing, with or without a server named: what is
  // saved meanwhile still reaches the server once it is named again.
  enabled_ = !file_id_.isEmpty();
}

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
    enabled_ = true;
    if (QueueHistory()) return true;
    enabled_ = false;  // rolled back
    file_id_.clear();
    return false;
  });
}

bool Outbox::QueueHistory() {
  // Each unit's first row (the one the station reads and updates), with its report rows
  // when it has any, then every EEPROM backup.
  std::vector<std::pair<qint64, bool>> units;
  if (!file_.ReadRows(
          "Queuing the stored units",
          "SELECT min(rowid), EXISTS (SELECT 1 FROM \"REPORT\" r WHERE r.\"SN\" = s.\"SN\") "
          "FROM \"SNs\" s WHERE \"SN\" IS NOT NULL GROUP BY \"SN\" ORDER BY min(rowid)",
          {}, [&](const RecordsFile::Statement& row) {
            units.emplace_back(row.Int64(0), row.Int(1) != 0);
          })) {
    return false;
  }
  for (const auto& [rowid, reported] : units) {
    if (!QueueUnit(rowid, reported)) return false;
  }
  QList<QStringList> backups;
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

std::optional<std::optional<Outbox::Entry>> Outbox::Next() {
  std::optional<Entry> entry;
  if (!file_.ReadRows("Reading the outbox",
                      "SELECT \"Id\", \"Entry\" FROM \"Outbox\" ORDER BY \"Id\" LIMIT 1", {},
                      [&](const RecordsFile::Statement& row) {
                        entry = Entry{row.Int64(0), row.Bytes(1)};
                      })) {
    return std::nullopt;
  }
  return entry;
}

bool Outbox::Remove(qint64 id) {
  if (!file_.IsOpen()) return file_.Refused("Clearing a sent entry");
  RecordsFile::Statement drop(file_, "DELETE FROM \"Outbox\" WHERE \"Id\" = ?1");
  if (!drop.ok()) return file_.Refused("Clearing a sent entry");
  drop.Bind(1, id);
  return drop.Next() == RecordsFile::Step::kDone || file_.Refused("Clearing a sent entry");
}

int Outbox::Count() {
  int count = -1;
  if (!file_.ReadRows("Counting the outbox", "SELECT count(*) FROM \"Outbox\"", {},
                      [&](const RecordsFile::Statement& row) { count = row.Int(0); })) {
    return -1;
  }
  return count;
}

}  // namespace cal
