#include "records/records_db.h"

#include <sqlcipher/sqlite3.h>

#include <QFile>
#include <QFileInfo>
#include "base/logging.h"
#include <array>
#include <string>

namespace cal {


namespace {

enum class FieldType { kInteger, kSingle, kDate, kText };

struct Field {
  const char* name;
  FieldType type;
  int size;  // characters, for text
};

struct Table {
  const char* name;
  const Field* fields;
  size_t count;
};

constexpr Field kTb1Fields[] = {{"Add", FieldType::kInteger, 0},
                                {"ED1", FieldType::kText, 2},
                                {"ED2", FieldType::kText, 2},
                                {"ED3", FieldType::kText, 2},
                                {"ED4", FieldType::kText, 2}};

constexpr Field kReportFields[] = {
    {"SN", FieldType::kText, 16}, {"Step", FieldType::kText, 3}, {"SV", FieldType::kText, 6},
    {"DV", FieldType::kText, 6},  {"OV", FieldType::kText, 6},   {"SC", FieldType::kText, 6},
    {"DC", FieldType::kText, 6},  {"OC", FieldType::kText, 6}};

constexpr Field kSnsFields[] = {
    {"SN", FieldType::kText, 16},         {"ModelClt", FieldType::kText, 16},
    {"MaxV", FieldType::kText, 6},        {"MaxC", FieldType::kText, 6},
    {"TEquipment", FieldType::kText, 32}, {"AmbientTemp", FieldType::kText, 3},
    {"TestByP31", FieldType::kText, 24},  {"TestByQA", FieldType::kText, 24},
    {"DateP31", FieldType::kDate, 0},     {"DateQA", FieldType::kDate, 0},
    {"Pass", FieldType::kText, 6},        {"CTimeD", FieldType::kSingle, 0},
    {"CTimeV", FieldType::kSingle, 0},    {"CTimeC", FieldType::kSingle, 0},
    {"TTime", FieldType::kInteger, 0}};

constexpr std::array<Table, 3> kTables = {{{"TB1", kTb1Fields, std::size(kTb1Fields)},
                                           {"REPORT", kReportFields, std::size(kReportFields)},
                                           {"SNs", kSnsFields, std::size(kSnsFields)}}};

constexpr const char* kIndexes[] = {
    "CREATE INDEX \"SNs_SN\" ON \"SNs\"(\"SN\")",
    "CREATE INDEX \"SNs_DateP31\" ON \"SNs\"(\"DateP31\")",
    "CREATE INDEX \"REPORT_SN\" ON \"REPORT\"(\"SN\")",
};

// The column with the engine-side checks that keep the sizes and types of the schema:
// texts are never empty and never longer than their size, integers are 16-bit.
std::string ColumnDefinition(const Field& f) {
  const std::string q = std::string("\"") + f.name + "\"";
  const std::string null_or = q + " IS NULL OR ";
  switch (f.type) {
    case FieldType::kInteger:
      return q + " INTEGER CHECK (" + null_or + "(typeof(" + q + ") = 'integer' AND " + q +
             " BETWEEN -32768 AND 32767))";
    case FieldType::kSingle:
      return q + " REAL CHECK (" + null_or + "(typeof(" + q + ") = 'real' AND abs(" + q +
             ") <= 3.4028235e38))";
    case FieldType::kDate:
      return q + " TEXT CHECK (" + null_or + "date(" + q + ") IS NOT NULL)";
    case FieldType::kText:
      // Text comparisons ignore letter case, as serial-number look-ups always have.
      return q + " TEXT COLLATE NOCASE CHECK (" + null_or + "(typeof(" + q +
             ") = 'text' AND length(" + q + ") BETWEEN 1 AND " + std::to_string(f.size) + "))";
  }
  return q;
}

std::string CreateTableSql(const Table& t) {
  std::string sql = std::string("CREATE TABLE \"") + t.name + "\" (";
  for (size_t i = 0; i < t.count; ++i) {
    if (i > 0) sql += ", ";
    sql += ColumnDefinition(t.fields[i]);
  }
  return sql + ")";
}

// A prepared statement that finalizes itself.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return rc_ == SQLITE_OK; }
  sqlite3_stmt* get() { return stmt_; }
  void Bind(int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(stmt_, index, utf8.constData(), static_cast<int>(utf8.size()),
                      SQLITE_TRANSIENT);
  }
  void Bind(int index, int value) { sqlite3_bind_int(stmt_, index, value); }
  void Bind(int index, qint64 value) { sqlite3_bind_int64(stmt_, index, value); }
  void Bind(int index, double value) { sqlite3_bind_double(stmt_, index, value); }
  // Empty texts are null: the schema allows no zero-length text.
  void BindText(int index, const QString& text) {
    if (text.isEmpty()) {
      sqlite3_bind_null(stmt_, index);
    } else {
      Bind(index, text);
    }
  }
  int Step() { return sqlite3_step(stmt_); }
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

// Binds a unit's columns to ?1 (SN) to ?8 (the date) as the SNs statements number them.
void BindUnit(Statement& statement, const RecordsDb::UnitRow& row) {
  const QString texts[] = {row.serial,    row.client_model, row.max_volts, row.max_amps,
                           row.equipment, row.ambient,      row.tester,    row.date.toString(Qt::ISODate)};
  for (int i = 0; i < 8; ++i) statement.BindText(i + 1, texts[i]);
}

}  // namespace

RecordsDb::~RecordsDb() { Close(); }

void RecordsDb::Close() {
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
}

bool RecordsDb::Fail(const QString& what, QString cause) {
  if (cause.isEmpty()) {
    cause = db_ != nullptr ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("out of memory");
  }
  error_ = QStringLiteral("The records database %1 could not be %2: %3")
               .arg(QFileInfo(path_).absoluteFilePath(), what, cause);
  qCWarning(lcRecords).noquote() << error_;
  Close();
  return false;
}

bool RecordsDb::Exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool RecordsDb::OpenOrCreate(const QString& path, const QString& password) {
  Close();
  path_ = path;
  error_.clear();
  const bool exists = QFileInfo::exists(path);
  const int flags = SQLITE_OPEN_READWRITE | (exists ? 0 : SQLITE_OPEN_CREATE);
  const QByteArray key = password.toUtf8();
  const char* action = exists ? "opened" : "created";
  if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, flags, nullptr) != SQLITE_OK ||
      sqlite3_key(db_, key.constData(), static_cast<int>(key.size())) != SQLITE_OK) {
    return Fail(QLatin1String(action));
  }
  sqlite3_busy_timeout(db_, 1000);
  // The first read proves the password: a wrong key reads as "not a database".
  int tables = 0;
  {
    Statement count(db_, "SELECT count(*) FROM sqlite_master");
    if (!count.ok() || count.Step() != SQLITE_ROW) return Fail(QLatin1String(action));
    tables = sqlite3_column_int(count.get(), 0);
  }
  // A file without a single table is one whose creation never finished (an empty file
  // after a power cut): it is built now. Any other existing file is used as it is.
  if (exists && tables > 0) return true;
  const QString cause = CreateSchema();
  if (cause.isEmpty()) return true;
  Fail(QLatin1String(action), cause);
  if (!exists) QFile::remove(path);  // our own half-built file, never an existing one
  return false;
}

QString RecordsDb::CreateSchema() {
  if (!Exec("BEGIN")) return QString::fromUtf8(sqlite3_errmsg(db_));
  bool ok = true;
  for (const Table& t : kTables) ok = ok && Exec(CreateTableSql(t).c_str());
  for (const char* sql : kIndexes) ok = ok && Exec(sql);
  if (ok) {
    Statement insert(db_, "INSERT INTO \"TB1\" VALUES (?1, '00', '00', '00', '00')");
    ok = insert.ok();
    for (int address = 0; ok && address < kEepromRows; ++address) {
      insert.Bind(1, address);
      ok = insert.Step() == SQLITE_DONE;
      insert.Reset();
    }
  }
  if (ok && Exec("COMMIT")) return {};
  const QString cause = QString::fromUtf8(sqlite3_errmsg(db_));
  Exec("ROLLBACK");
  return cause.isEmpty() ? QStringLiteral("schema creation failed") : cause;
}

std::optional<QString> RecordsDb::ClientModelOf(const QString& serial) {
  if (db_ == nullptr) return std::nullopt;
  Statement query(db_, "SELECT \"ModelClt\" FROM \"SNs\" WHERE \"SN\" = ?1 ORDER BY rowid LIMIT 1");
  if (!query.ok()) {
    qCWarning(lcRecords) << "client-model look-up failed:" << sqlite3_errmsg(db_);
    return std::nullopt;
  }
  query.Bind(1, serial);
  if (query.Step() != SQLITE_ROW || sqlite3_column_type(query.get(), 0) == SQLITE_NULL) {
    return std::nullopt;
  }
  return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0)));
}

}  // namespace cal

namespace cal {

bool RecordsDb::Refused(const char* what) {
  error_ = QStringLiteral("%1 failed: %2").arg(QLatin1String(what), db_ != nullptr ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("no records database"));
  qCWarning(lcRecords).noquote() << error_;
  return false;
}

qint64 RecordsDb::FindUnit(const QString& serial) {
  if (db_ == nullptr) return -1;
  Statement find(db_, "SELECT rowid FROM \"SNs\" WHERE \"SN\" = ?1 ORDER BY rowid LIMIT 1");
  if (!find.ok()) return -1;
  find.Bind(1, serial);
  const int rc = find.Step();
  if (rc == SQLITE_ROW) return sqlite3_column_int64(find.get(), 0);
  return rc == SQLITE_DONE ? 0 : -1;
}

bool RecordsDb::SaveUnitRow(const UnitRow& row) {
  const qint64 rowid = FindUnit(row.serial);
  if (rowid < 0) return Refused("Looking up the unit");
  Statement save(db_, rowid == 0
                          ? "INSERT INTO \"SNs\" (\"SN\", \"ModelClt\", \"MaxV\", \"MaxC\", "
                            "\"TEquipment\", \"AmbientTemp\", \"TestByP31\", \"DateP31\", \"TTime\") "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1)"
                          : "UPDATE \"SNs\" SET \"SN\" = ?1, \"ModelClt\" = ?2, \"MaxV\" = ?3, "
                            "\"MaxC\" = ?4, \"TEquipment\" = ?5, \"AmbientTemp\" = ?6, "
                            "\"TestByP31\" = ?7, \"DateP31\" = ?8, "
                            "\"TTime\" = coalesce(\"TTime\", 0) + 1 WHERE rowid = ?9");
  if (!save.ok()) return Refused("Saving the unit");
  BindUnit(save, row);
  if (rowid > 0) save.Bind(9, rowid);
  return save.Step() == SQLITE_DONE || Refused("Saving the unit");
}

bool RecordsDb::StoreStageTime(const QString& serial, const UnitRow& missing_row,
                               StageTime stage, float minutes) {
  if (FindUnit(serial) == 0 && !SaveUnitRow(missing_row)) return false;
  const qint64 rowid = FindUnit(serial);
  if (rowid <= 0) return Refused("Looking up the unit");
  static constexpr const char* kUpdates[] = {
      "UPDATE \"SNs\" SET \"CTimeD\" = ?1 WHERE rowid = ?2",
      "UPDATE \"SNs\" SET \"CTimeV\" = ?1 WHERE rowid = ?2",
      "UPDATE \"SNs\" SET \"CTimeC\" = ?1 WHERE rowid = ?2",
  };
  Statement update(db_, kUpdates[static_cast<int>(stage)]);
  if (!update.ok()) return Refused("Storing the stage time");
  update.Bind(1, static_cast<double>(minutes));
  update.Bind(2, rowid);
  return update.Step() == SQLITE_DONE || Refused("Storing the stage time");
}

bool RecordsDb::UpdateClientModel(const QString& serial, const QString& client_model) {
  const qint64 rowid = FindUnit(serial);
  if (rowid < 0) return Refused("Looking up the unit");
  if (rowid == 0) return true;
  Statement update(db_,
                   "UPDATE \"SNs\" SET \"ModelClt\" = ?1 WHERE rowid = ?2 AND "
                   "\"ModelClt\" IS NOT ?1");
  if (!update.ok()) return Refused("Updating the client model");
  update.BindText(1, client_model);
  update.Bind(2, rowid);
  return update.Step() == SQLITE_DONE || Refused("Updating the client model");
}

bool RecordsDb::SaveUnitReport(const UnitRow& unit, bool pass, const std::vector<ReportRow>& rows) {
  if (db_ == nullptr) return Refused("Saving the report");
  if (!Exec("BEGIN")) return Refused("Saving the report");
  auto fail = [&](const char* what) {
    Refused(what);
    const QString cause = error_;
    Exec("ROLLBACK");
    error_ = cause;
    return false;
  };
  const qint64 rowid = FindUnit(unit.serial);
  if (rowid < 0) return fail("Looking up the unit");
  const QString verdict = pass ? QStringLiteral("-1") : QStringLiteral("0");
  Statement save(db_, rowid == 0
                          ? "INSERT INTO \"SNs\" (\"SN\", \"ModelClt\", \"MaxV\", \"MaxC\", "
                            "\"TEquipment\", \"AmbientTemp\", \"TestByP31\", \"DateP31\", \"DateQA\", "
                            "\"Pass\", \"TTime\") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8, ?9, 1)"
                          : "UPDATE \"SNs\" SET \"ModelClt\" = ?2, \"MaxV\" = ?3, \"MaxC\" = ?4, "
                            "\"TEquipment\" = ?5, \"AmbientTemp\" = ?6, \"TestByQA\" = ?7, "
                            "\"DateQA\" = ?8, \"Pass\" = ?9, \"TTime\" = coalesce(\"TTime\", 0) + 1 "
                            "WHERE rowid = ?10");
  if (!save.ok()) return fail("Saving the unit");
  BindUnit(save, unit);  // an update keeps the stored SN: its ?1 goes unused
  save.BindText(9, verdict);
  if (rowid > 0) save.Bind(10, rowid);
  if (save.Step() != SQLITE_DONE) return fail("Saving the unit");

  Statement drop(db_, "DELETE FROM \"REPORT\" WHERE \"SN\" = ?1");
  if (!drop.ok()) return fail("Replacing the report rows");
  drop.BindText(1, unit.serial);
  if (drop.Step() != SQLITE_DONE) return fail("Replacing the report rows");
  Statement insert(db_, "INSERT INTO \"REPORT\" VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!insert.ok()) return fail("Saving the report rows");
  for (const ReportRow& row : rows) {
    insert.BindText(1, unit.serial);
    const QString* columns[] = {&row.step,      &row.setting_v, &row.display_v, &row.output_v,
                                &row.setting_c, &row.display_c, &row.output_c};
    for (int i = 0; i < 7; ++i) insert.BindText(i + 2, *columns[i]);
    if (insert.Step() != SQLITE_DONE) return fail("Saving the report rows");
    insert.Reset();
  }
  if (!Exec("COMMIT")) return fail("Saving the report");
  return true;
}

std::optional<int> RecordsDb::SaveCount(const QString& serial) {
  const qint64 rowid = FindUnit(serial);
  if (rowid <= 0) return std::nullopt;
  Statement query(db_, "SELECT \"TTime\" FROM \"SNs\" WHERE rowid = ?1");
  query.Bind(1, rowid);
  if (!query.ok() || query.Step() != SQLITE_ROW) return std::nullopt;
  return sqlite3_column_int(query.get(), 0);
}

bool RecordsDb::InTransaction(const char* what, const std::function<bool()>& body) {
  if (db_ == nullptr || !Exec("BEGIN")) return Refused(what);
  if (!body()) {
    const QString cause = error_;
    Exec("ROLLBACK");
    error_ = cause;
    return false;
  }
  return Exec("COMMIT") || Refused(what);
}

std::optional<std::vector<RecordsDb::EepromRow>> RecordsDb::ReadEepromRows(const char* sql, const QString& serial,
                                                                           const QString& taken) {
  if (db_ == nullptr) return std::nullopt;
  Statement query(db_, sql);
  if (!query.ok()) return std::nullopt;
  query.Bind(1, serial);  // (a statement without parameters ignores them)
  query.Bind(2, taken);
  std::vector<EepromRow> rows;
  int rc = SQLITE_ROW;
  while ((rc = query.Step()) == SQLITE_ROW) {
    EepromRow row;
    row.address = sqlite3_column_int(query.get(), 0);
    for (int i = 0; i < 4; ++i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), i + 1));
      row.cells[i] = text != nullptr ? QString::fromLatin1(text) : QString();
    }
    rows.push_back(row);
  }
  if (rc != SQLITE_DONE) return std::nullopt;
  return rows;
}

std::optional<std::vector<RecordsDb::EepromRow>> RecordsDb::ReadEepromCopy() {
  return ReadEepromRows("SELECT \"Add\", \"ED1\", \"ED2\", \"ED3\", \"ED4\" FROM \"TB1\" ORDER BY \"Add\"",
                        QString(), QString());
}

bool RecordsDb::UpdateEepromCopy(const std::vector<EepromRow>& rows) {
  return InTransaction("Storing the EEPROM copy", [&] {
    Statement update(db_,
                     "UPDATE \"TB1\" SET \"ED1\" = ?1, \"ED2\" = ?2, \"ED3\" = ?3, \"ED4\" = ?4 "
                     "WHERE \"Add\" = ?5 AND (\"ED1\" IS NOT ?1 OR \"ED2\" IS NOT ?2 OR "
                     "\"ED3\" IS NOT ?3 OR \"ED4\" IS NOT ?4)");
    if (!update.ok()) return Refused("Storing the EEPROM copy");
    for (const EepromRow& row : rows) {
      for (int i = 0; i < 4; ++i) update.BindText(i + 1, row.cells[i]);
      update.Bind(5, row.address);
      if (update.Step() != SQLITE_DONE) return Refused("Storing the EEPROM copy");
      update.Reset();
    }
    return true;
  });
}

bool RecordsDb::SaveEepromBackup(const QString& serial, const QDateTime& taken,
                                 const std::vector<EepromRow>& rows) {
  return InTransaction("Keeping a backup of the EEPROM", [&] {
    if (!Exec("CREATE TABLE IF NOT EXISTS \"EepromBackup\" (\"SN\" TEXT CHECK (length(\"SN\") <= 16), "
              "\"Taken\" TEXT NOT NULL, \"Add\" INTEGER NOT NULL CHECK (\"Add\" BETWEEN 0 AND 159), "
              "\"ED1\" TEXT CHECK (length(\"ED1\") = 2), \"ED2\" TEXT CHECK (length(\"ED2\") = 2), "
              "\"ED3\" TEXT CHECK (length(\"ED3\") = 2), \"ED4\" TEXT CHECK (length(\"ED4\") = 2))") ||
        !Exec("CREATE INDEX IF NOT EXISTS \"EepromBackup_SN\" ON \"EepromBackup\"(\"SN\", \"Taken\")")) {
      return Refused("Keeping a backup of the EEPROM");
    }
    Statement insert(db_, "INSERT INTO \"EepromBackup\" VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!insert.ok()) return Refused("Keeping a backup of the EEPROM");
    const QString when = taken.toString(Qt::ISODateWithMs);
    for (const EepromRow& row : rows) {
      insert.Bind(1, serial);
      insert.Bind(2, when);
      insert.Bind(3, row.address);
      for (int i = 0; i < 4; ++i) insert.Bind(i + 4, row.cells[i]);
      if (insert.Step() != SQLITE_DONE) return Refused("Keeping a backup of the EEPROM");
      insert.Reset();
    }
    return true;
  });
}

QStringList RecordsDb::EepromBackupTimes(const QString& serial) {
  QStringList times;
  if (db_ == nullptr) return times;
  Statement query(db_, "SELECT DISTINCT \"Taken\" FROM \"EepromBackup\" WHERE \"SN\" = ?1 ORDER BY \"Taken\" DESC");
  if (!query.ok()) {
    // No backup made yet: no table. Any other refusal is logged with its cause.
    if (!QString::fromUtf8(sqlite3_errmsg(db_)).startsWith(u"no such table")) Refused("Listing the EEPROM backups");
    return times;
  }
  query.Bind(1, serial);
  while (query.Step() == SQLITE_ROW) {
    times << QString::fromLatin1(reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0)));
  }
  return times;
}

std::optional<std::vector<RecordsDb::EepromRow>> RecordsDb::EepromBackup(const QString& serial, const QString& taken) {
  return ReadEepromRows("SELECT \"Add\", \"ED1\", \"ED2\", \"ED3\", \"ED4\" FROM \"EepromBackup\" "
                        "WHERE \"SN\" = ?1 AND \"Taken\" = ?2 ORDER BY \"Add\"",
                        serial, taken);
}

}  // namespace cal
