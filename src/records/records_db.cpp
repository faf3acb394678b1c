/*
 * Keeps the station's calibration records in an SQLCipher-encrypted database: it opens the file
 * under a key, checks the file or builds the schema, saves units, reports and EEPROM copies, and
 * answers the browser and statistics reads. OpenOrCreate proves the key with a first read. An
 * existing file then gets a whole-file check and any missing indexes, and a new or empty one gets
 * the schema. Fail closes the database on an opening error, while Refused only records the error
 * of a later step. Each save goes through Saving and InTransaction, so its rows and its queued
 * outbox copy commit or roll back together.
 */
#include "records/records_db.h"

#include <sqlcipher/sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <array>
#include <string>

#include "base/logging.h"

namespace cal {


namespace {

// kSingle is a REAL column limited to the single-precision range. kDate is text that the engine's
// date() can read.
enum class FieldType { kInteger, kSingle, kDate, kText };

struct Field {
  const char* name;
  FieldType type;
  // Used only for kText columns, as the largest length allowed. Other kinds ignore it and carry 0.
  int size;  // characters, for text
};

struct Table {
  const char* name;
  const Field* fields;
  size_t count;
};

// TB1 stores an address and four two-character cells per row, one row per address.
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

// The three tables CreateSchema makes, in this order, when it builds a new file.
constexpr std::array<Table, 3> kTables = {{{"TB1", kTb1Fields, std::size(kTb1Fields)},
                                           {"REPORT", kReportFields, std::size(kReportFields)},
                                           {"SNs", kSnsFields, std::size(kSnsFields)}}};

// IF NOT EXISTS: an existing file gets the ones it lacks when it is opened (files made
// before the browser and statistics queries have only the first three).
constexpr const char* kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS \"SNs_SN\" ON \"SNs\"(\"SN\")",
    "CREATE INDEX IF NOT EXISTS \"SNs_DateP31\" ON \"SNs\"(\"DateP31\")",
    "CREATE INDEX IF NOT EXISTS \"REPORT_SN\" ON \"REPORT\"(\"SN\")",
    // The lists of client models and testers, and the statistics filtered by either.
    "CREATE INDEX IF NOT EXISTS \"SNs_ModelClt\" ON \"SNs\"(\"ModelClt\", \"DateP31\")",
    "CREATE INDEX IF NOT EXISTS \"SNs_TestByP31\" ON \"SNs\"(\"TestByP31\", \"DateP31\")",
    // Every column the statistics read, in their order: a date range is read from this
    // index alone, without a look-up of each row in the table.
    "CREATE INDEX IF NOT EXISTS \"SNs_Statistics\" ON \"SNs\"(\"DateP31\", \"SN\", \"ModelClt\", "
    "\"TestByP31\", \"CTimeD\", \"CTimeV\", \"CTimeC\", \"Pass\", \"TTime\")",
    // One entry a unit (its first test point) instead of forty: which units have a report.
    "CREATE INDEX IF NOT EXISTS \"REPORT_FirstStep\" ON \"REPORT\"(\"SN\", \"Step\") WHERE \"Step\" = '1'",
};

// The column with the engine-side checks that keep the sizes and types of the schema:
// texts are never empty and never longer than their size, integers are 16-bit.
std::string ColumnDefinition(const Field& f) {
  // Example: {"Step", kText, 3} gives "Step" TEXT COLLATE NOCASE CHECK ("Step" IS NULL OR
  // (typeof("Step") = 'text' AND length("Step") BETWEEN 1 AND 3)). NULL is allowed in every
  // column.
  const std::string q = std::string("\"") + f.name + "\"";
  const std::string null_or = q + " IS NULL OR ";
  switch (f.type) {
    case FieldType::kInteger:
      // Keeps a stored integer within 16 bits, -32768 to 32767.
      return q + " INTEGER CHECK (" + null_or + "(typeof(" + q + ") = 'integer' AND " + q +
             " BETWEEN -32768 AND 32767))";
    case FieldType::kSingle:
      return q + " REAL CHECK (" + null_or + "(typeof(" + q + ") = 'real' AND abs(" + q +
             ") <= 3.4028235e38))";
    case FieldType::kDate:
      // date() returns NULL for text it cannot read as a date, so such a value fails the check.
      return q + " TEXT CHECK (" + null_or + "date(" + q + ") IS NOT NULL)";
    case FieldType::kText:
      // Text comparisons ignore letter case, as serial-number look-ups always have.
      return q + " TEXT COLLATE NOCASE CHECK (" + null_or + "(typeof(" + q +
             ") = 'text' AND length(" + q + ") BETWEEN 1 AND " + std::to_string(f.size) + "))";
  }
  // Reached only by a value outside the enumerators. It gives a bare column without type or check.
  return q;
}

std::string CreateTableSql(const Table& t) {
  // There is no IF NOT EXISTS: the statement fails on an existing table. CreateSchema therefore
  // runs only on a file with no tables.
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
  // rc_ keeps the prepare result for ok(). On failure stmt_ stays null, and sqlite3_finalize on
  // null does nothing.
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return rc_ == SQLITE_OK; }
  sqlite3_stmt* get() { return stmt_; }
  void Bind(int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes the engine copy the bytes, because utf8 dies when this method
    // returns.
    sqlite3_bind_text(stmt_, index, utf8.constData(), static_cast<int>(utf8.size()),
                      SQLITE_TRANSIENT);
  }
  // The overloads pick the engine's int, int64 or double binding from the argument type. Callers
  // pass qint64 for rowids so they are not narrowed.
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
  // Clearing the bindings makes any parameter the next round leaves unbound read as NULL, not the
  // previous row's value.
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

// Runs `progress` now and then while a long statement works, for as long as it lives.
class ProgressScope {
 public:
  // With no callback, db_ stays null and neither the constructor nor the destructor touches the
  // engine's handler.
  ProgressScope(sqlite3* db, const std::function<void()>& progress) : db_(progress ? db : nullptr) {
    if (db_ == nullptr) return;
    sqlite3_progress_handler(
        db_, 100000,
        [](void* callback) {
          (*static_cast<const std::function<void()>*>(callback))();
          return 0;
        },
        const_cast<std::function<void()>*>(&progress));
  }
  ~ProgressScope() {
    // Removing the handler on exit stops later statements from calling a function that may be
    // gone.
    if (db_ != nullptr) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  sqlite3* db_;
};

// Binds a unit's columns to ?1 (SN) to ?8 (the date) as the SNs statements number them.
void BindUnit(Statement& statement, const RecordsDb::UnitRow& row) {
  // The order matches ?1 to ?8 in the SNs INSERT and UPDATE. An invalid date formats as an empty
  // text, and BindText stores it as NULL.
  const QString texts[] = {row.serial,    row.client_model, row.max_volts, row.max_amps,
                           row.equipment, row.ambient,      row.tester,    row.date.toString(Qt::ISODate)};
  for (int i = 0; i < 8; ++i) statement.BindText(i + 1, texts[i]);
}

}  // namespace

RecordsDb::~RecordsDb() { Close(); }

void RecordsDb::Close() {
  // The outbox state is cleared with the handle, so a closed database never reads as having an
  // outbox.
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
  outbox_ = false;
  file_id_.clear();
}

bool RecordsDb::Fail(const QString& what, QString cause) {
  if (cause.isEmpty()) {
    // The engine's message is used when the caller gives no cause. A null handle can only come
    // from the open failing to allocate one.
    cause = db_ != nullptr ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("out of memory");
  }
  error_ = QStringLiteral("The records database %1 could not be %2: %3")
               .arg(QFileInfo(path_).absoluteFilePath(), what, cause);
  qCWarning(lcRecords).noquote() << error_;
  // Closing here means a failed open never leaves a half-opened handle for later calls.
  Close();
  return false;
}

bool RecordsDb::Exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool RecordsDb::OpenOrCreate(const QString& path, const QString& password, const std::function<void()>& progress) {
  Close();
  path_ = path;
  error_.clear();
  damaged_ = false;
  key_ = password.toUtf8();
  const bool exists = QFileInfo::exists(path);
  // SQLITE_OPEN_CREATE is added only for a missing file. An existing file is opened read-write as
  // it is.
  const int flags = SQLITE_OPEN_READWRITE | (exists ? 0 : SQLITE_OPEN_CREATE);
  const QByteArray key = password.toUtf8();
  const char* action = exists ? "opened" : "created";
  if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, flags, nullptr) != SQLITE_OK ||
      sqlite3_key(db_, key.constData(), static_cast<int>(key.size())) != SQLITE_OK) {
    return Fail(QLatin1String(action));
  }
  // Waits up to a second for a lock another connection holds before a statement reports busy.
  sqlite3_busy_timeout(db_, 1000);
  // The first read proves the password: a wrong key reads as "not a database".
  int tables = -1;
  {
    // With SQLCipher, the first read is where decryption happens. A row means the key worked, and
    // tables then holds the table count.
    Statement count(db_, "SELECT count(*) FROM sqlite_master");
    if (count.ok() && count.Step() == SQLITE_ROW) tables = sqlite3_column_int(count.get(), 0);
  }
  if (tables < 0) {
    // A schema the engine cannot read is damage, not a wrong key ("not a database").
    const bool malformed = sqlite3_errcode(db_) == SQLITE_CORRUPT ||
                           QString::fromUtf8(sqlite3_errmsg(db_)).contains(QStringLiteral("malformed"));
    // A damaged but readable file goes to the full check, which reports the problems and marks the
    // file damaged.
    if (exists && malformed) return CheckWholeFile({});
    // "Not a database": the wrong key, or a damaged first page; the operator hears both,
    // with the newest backup, and the file is left as it is.
    const bool unreadable = exists && sqlite3_errcode(db_) == SQLITE_NOTADB;
    Fail(QLatin1String(action));
    if (unreadable) {
      damaged_ = true;
      error_ += QStringLiteral(" (a file of another key, or damaged at its start).");
    }
    return false;
  }
  // A file without a single table is one whose creation never finished (an empty file
  // after a power cut): it is built now. Any other existing file is used as it is, only
  // given the indexes the queries need.
  if (exists && tables > 0) {
    if (!CheckWholeFile(progress)) return false;
    AddQueryIndexes();
    // Reading the outbox state last leaves outbox_ and file_id_ matching the file that was just
    // opened.
    ReadOutboxState();
    return true;
  }
  const QString cause = CreateSchema();
  if (cause.isEmpty()) return true;
  Fail(QLatin1String(action), cause);
  // QFile::remove runs only when this call created the file, so an existing one is never deleted.
  if (!exists) QFile::remove(path);  // our own half-built file, never an existing one
  return false;
}

QString RecordsDb::CreateSchema() {
  // One transaction: a cut before COMMIT leaves no tables, and the next open rebuilds the schema.
  if (!Exec("BEGIN")) return QString::fromUtf8(sqlite3_errmsg(db_));
  bool ok = true;
  for (const Table& t : kTables) ok = ok && Exec(CreateTableSql(t).c_str());
  for (const char* sql : kIndexes) ok = ok && Exec(sql);
  if (ok) {
    // TB1 starts with kEepromRows rows, addresses 0 up to kEepromRows - 1, each with the four
    // cells '00'.
    Statement insert(db_, "INSERT INTO \"TB1\" VALUES (?1, '00', '00', '00', '00')");
    ok = insert.ok();
    for (int address = 0; ok && address < kEepromRows; ++address) {
      insert.Bind(1, address);
      ok = insert.Step() == SQLITE_DONE;
      // Reset between rows clears the previous address before the next bind.
      insert.Reset();
    }
  }
  if (ok && Exec("COMMIT")) return {};
  // The message is taken before ROLLBACK, which can replace it.
  const QString cause = QString::fromUtf8(sqlite3_errmsg(db_));
  Exec("ROLLBACK");
  return cause.isEmpty() ? QStringLiteral("schema creation failed") : cause;
}

bool RecordsDb::CheckWholeFile(const std::function<void()>& progress) {
  // Every page is read (the engine has no cheaper check of a whole file); the caller's
  // window stays alive meanwhile.
  const ProgressScope reporting(db_, progress);
  QStringList problems;
  int rc = SQLITE_ERROR;
  {
    // quick_check returns the single row "ok" for a sound file; otherwise it returns one row per
    // problem.
    Statement check(db_, "PRAGMA quick_check");
    if (check.ok()) {
      while ((rc = check.Step()) == SQLITE_ROW) {
        problems << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0)));
      }
    }
  }
  if (rc == SQLITE_DONE && problems == QStringList{QStringLiteral("ok")}) return true;
  // With no rows, because the check could not run, the engine's message stands in as the one
  // problem.
  if (problems.isEmpty()) problems << QString::fromUtf8(sqlite3_errmsg(db_));
  const qsizetype more = problems.size() - 3;
  QString found = problems.mid(0, 3).join(QStringLiteral("; "));
  // Example: five problems show the first three joined by "; ", followed by "; and 2 more".
  if (more > 0) found += QStringLiteral("; and %1 more").arg(more);
  // Close runs first and then damaged_ is set, since Close leaves damaged_ alone and the flag must
  // survive.
  Close();
  damaged_ = true;
  error_ = QStringLiteral("The records file %1 is damaged (%2). The station does not use it and leaves it as it is.")
               .arg(QDir::toNativeSeparators(path_), found);
  qCWarning(lcRecords).noquote() << error_;
  return false;
}

bool RecordsDb::ExportCopy(const QString& path, const std::function<void()>& progress) {
  // Refused does not close anything, so a missing handle only records the error.
  if (db_ == nullptr) return Refused("Backing up the records");
  const ProgressScope reporting(db_, progress);
  // A copy under the same key, as the engine writes it: its pages, never a half-made file
  // that looks whole (the caller writes it beside its place first). The file is made empty
  // here: an attached file opens as the records did, without being created.
  if (QFile empty(path); !empty.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    error_ = QStringLiteral("Backing up the records failed: %1 cannot be written (%2)").arg(path, empty.errorString());
    return false;
  }
  {
    Statement attach(db_, "ATTACH DATABASE ?1 AS \"backup\" KEY ?2");
    if (!attach.ok()) return Refused("Backing up the records");
    attach.BindText(1, path);
    // The attached copy takes key_, the same key this file was opened with.
    attach.Bind(2, QString::fromUtf8(key_));
    if (attach.Step() != SQLITE_DONE) return Refused("Backing up the records");
  }
  bool ok = false;
  {
    Statement copy(db_, "SELECT sqlcipher_export('backup')");
    const int rc = copy.ok() ? copy.Step() : SQLITE_ERROR;
    // sqlcipher_export can finish with a row or without one; either counts as done.
    ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
    if (!ok) Refused("Backing up the records");
  }
  // DETACH runs even after a failed export so the copy is not left attached. The export's error
  // text is kept for the caller.
  const QString cause = error_;
  if (!Exec("DETACH DATABASE \"backup\"")) ok = false;
  if (!ok && !cause.isEmpty()) error_ = cause;
  return ok;
}

void RecordsDb::AddQueryIndexes() {
  // Not fatal: the queries give the same results without them, only slower, and a file
  // another program holds locked must still open for calibrating.
  for (const char* sql : kIndexes) {
    // A failed index is only logged, and the open goes on.
    if (!Exec(sql)) qCWarning(lcRecords) << "could not add an index:" << sqlite3_errmsg(db_);
  }
}

std::optional<QString> RecordsDb::ClientModelOf(const QString& serial) {
  if (db_ == nullptr) return std::nullopt;
  // The first row by rowid, matched through the NOCASE collation of SNs.SN, so "ab1" finds "AB1".
  Statement query(db_, "SELECT \"ModelClt\" FROM \"SNs\" WHERE \"SN\" = ?1 ORDER BY rowid LIMIT 1");
  if (!query.ok()) {
    qCWarning(lcRecords) << "client-model look-up failed:" << sqlite3_errmsg(db_);
    return std::nullopt;
  }
  query.Bind(1, serial);
  // A unit without a model and a missing unit both give nothing.
  if (query.Step() != SQLITE_ROW || sqlite3_column_type(query.get(), 0) == SQLITE_NULL) {
    return std::nullopt;
  }
  return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0)));
}

}  // namespace cal

namespace cal {

bool RecordsDb::Refused(const char* what) {
  // Unlike Fail, the handle stays open. Returning false lets callers write return Refused(...) or
  // Step() == SQLITE_DONE || Refused(...).
  error_ = QStringLiteral("%1 failed: %2").arg(QLatin1String(what), db_ != nullptr ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("no records database"));
  qCWarning(lcRecords).noquote() << error_;
  return false;
}

qint64 RecordsDb::FindUnit(const QString& serial) {
  // Three outcomes: -1 for a closed database or an engine error, 0 for no row, otherwise the rowid
  // of the unit's first row.
  if (db_ == nullptr) return -1;
  Statement find(db_, "SELECT rowid FROM \"SNs\" WHERE \"SN\" = ?1 ORDER BY rowid LIMIT 1");
  if (!find.ok()) return -1;
  find.Bind(1, serial);
  const int rc = find.Step();
  if (rc == SQLITE_ROW) return sqlite3_column_int64(find.get(), 0);
  return rc == SQLITE_DONE ? 0 : -1;
}

bool RecordsDb::SaveUnitRow(const UnitRow& row) {
  // FindUnit runs again after the write to get the rowid of a newly inserted row for the outbox
  // entry.
  return Saving("Saving the unit", [&] { return WriteUnitRow(row) && QueueUnit(FindUnit(row.serial), false); });
}

bool RecordsDb::WriteUnitRow(const UnitRow& row) {
  // A negative result is an engine error and stops the save. 0 inserts a new row and any other
  // value updates that row.
  const qint64 rowid = FindUnit(row.serial);
  if (rowid < 0) return Refused("Looking up the unit");
  Statement save(db_, rowid == 0
                          ? "INSERT INTO \"SNs\" (\"SN\", \"ModelClt\", \"MaxV\", \"MaxC\", "
                            "\"TEquipment\", \"AmbientTemp\", \"TestByP31\", \"DateP31\", \"TTime\") "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1)"
                          : "UPDATE \"SNs\" SET \"SN\" = ?1, \"ModelClt\" = ?2, \"MaxV\" = ?3, "
                            "\"MaxC\" = ?4, \"TEquipment\" = ?5, \"AmbientTemp\" = ?6, "
                            "\"TestByP31\" = ?7, \"DateP31\" = ?8, "
                            "\"TTime\" = min(coalesce(\"TTime\", 0) + 1, 32767) WHERE rowid = ?9");
  if (!save.ok()) return Refused("Saving the unit");
  BindUnit(save, row);
  // ?9 exists only in the UPDATE. The INSERT keeps its count at a literal 1.
  if (rowid > 0) save.Bind(9, rowid);
  return save.Step() == SQLITE_DONE || Refused("Saving the unit");
}

bool RecordsDb::StoreStageTime(const QString& serial, const UnitRow& missing_row,
                               StageTime stage, float minutes) {
  return Saving("Storing the stage time", [&] {
    // The unit row is written first only when the serial is missing, so a stage time never lands
    // without a unit.
    if (FindUnit(serial) == 0 && !WriteUnitRow(missing_row)) return false;
    const qint64 rowid = FindUnit(serial);
    // Covers a failed look-up either before or after the write.
    if (rowid <= 0) return Refused("Looking up the unit");
    static constexpr const char* kUpdates[] = {
        "UPDATE \"SNs\" SET \"CTimeD\" = ?1 WHERE rowid = ?2",
        "UPDATE \"SNs\" SET \"CTimeV\" = ?1 WHERE rowid = ?2",
        "UPDATE \"SNs\" SET \"CTimeC\" = ?1 WHERE rowid = ?2",
    };
    // The stage's number picks one of three statements, so it must be 0, 1 or 2.
    Statement update(db_, kUpdates[static_cast<int>(stage)]);
    if (!update.ok()) return Refused("Storing the stage time");
    // The minutes are widened to double for binding. The column's check still holds them to the
    // single-precision range.
    update.Bind(1, static_cast<double>(minutes));
    update.Bind(2, rowid);
    return (update.Step() == SQLITE_DONE || Refused("Storing the stage time")) && QueueUnit(rowid, false);
  });
}

bool RecordsDb::UpdateClientModel(const QString& serial, const QString& client_model) {
  return Saving("Updating the client model", [&] {
    const qint64 rowid = FindUnit(serial);
    if (rowid < 0) return Refused("Looking up the unit");
    // A serial with no stored row is left alone and counts as success.
    if (rowid == 0) return true;
    Statement update(db_,
                     "UPDATE \"SNs\" SET \"ModelClt\" = ?1 WHERE rowid = ?2 AND "
                     "\"ModelClt\" IS NOT ?1");
    if (!update.ok()) return Refused("Updating the client model");
    // An empty model binds as NULL, which clears the stored one.
    update.BindText(1, client_model);
    update.Bind(2, rowid);
    if (update.Step() != SQLITE_DONE) return Refused("Updating the client model");
    // No change means no outbox entry.
    return sqlite3_changes(db_) == 0 || QueueUnit(rowid, false);
  });
}

bool RecordsDb::SaveUnitReport(const UnitRow& unit, bool pass, const std::vector<ReportRow>& rows) {
  return Saving("Saving the report", [&] { return WriteUnitReport(unit, pass, rows); });
}

bool RecordsDb::WriteUnitReport(const UnitRow& unit, bool pass, const std::vector<ReportRow>& rows) {
  const qint64 rowid = FindUnit(unit.serial);
  if (rowid < 0) return Refused("Looking up the unit");
  // The verdict is stored as text, "-1" for pass and "0" for fail.
  const QString verdict = pass ? QStringLiteral("-1") : QStringLiteral("0");
  Statement save(db_, rowid == 0
                          ? "INSERT INTO \"SNs\" (\"SN\", \"ModelClt\", \"MaxV\", \"MaxC\", "
                            "\"TEquipment\", \"AmbientTemp\", \"TestByP31\", \"DateP31\", \"DateQA\", "
                            "\"Pass\", \"TTime\") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8, ?9, 1)"
                          : "UPDATE \"SNs\" SET \"ModelClt\" = ?2, \"MaxV\" = ?3, \"MaxC\" = ?4, "
                            "\"TEquipment\" = ?5, \"AmbientTemp\" = ?6, \"TestByQA\" = ?7, "
                            "\"DateQA\" = ?8, \"Pass\" = ?9, \"TTime\" = min(coalesce(\"TTime\", 0) + 1, 32767) "
                            "WHERE rowid = ?10");
  if (!save.ok()) return Refused("Saving the unit");
  BindUnit(save, unit);  // an update keeps the stored SN: its ?1 goes unused
  save.BindText(9, verdict);
  if (rowid > 0) save.Bind(10, rowid);
  if (save.Step() != SQLITE_DONE) return Refused("Saving the unit");
  // An insert's rowid comes from the engine, since FindUnit found none before.
  const qint64 unit_rowid = rowid > 0 ? rowid : sqlite3_last_insert_rowid(db_);

  // Every report row of the serial is deleted before the new ones are written, so a save replaces
  // the whole report. The match ignores case through REPORT.SN's collation.
  Statement drop(db_, "DELETE FROM \"REPORT\" WHERE \"SN\" = ?1");
  if (!drop.ok()) return Refused("Replacing the report rows");
  drop.BindText(1, unit.serial);
  if (drop.Step() != SQLITE_DONE) return Refused("Replacing the report rows");
  Statement insert(db_, "INSERT INTO \"REPORT\" VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!insert.ok()) return Refused("Saving the report rows");
  for (const ReportRow& row : rows) {
    insert.BindText(1, unit.serial);
    const QString* columns[] = {&row.step,      &row.setting_v, &row.display_v, &row.output_v,
                                &row.setting_c, &row.display_c, &row.output_c};
    // Empty cells bind as NULL, since the schema refuses zero-length text.
    for (int i = 0; i < 7; ++i) insert.BindText(i + 2, *columns[i]);
    if (insert.Step() != SQLITE_DONE) return Refused("Saving the report rows");
    insert.Reset();
  }
  // Queues the unit together with the report rows just written, in the same transaction.
  return QueueUnit(unit_rowid, true);
}

std::optional<int> RecordsDb::SaveCount(const QString& serial) {
  const qint64 rowid = FindUnit(serial);
  // Both no unit and an error give nothing.
  if (rowid <= 0) return std::nullopt;
  Statement query(db_, "SELECT \"TTime\" FROM \"SNs\" WHERE rowid = ?1");
  query.Bind(1, rowid);
  if (!query.ok() || query.Step() != SQLITE_ROW) return std::nullopt;
  // A NULL count reads as 0.
  return sqlite3_column_int(query.get(), 0);
}

bool RecordsDb::InTransaction(const char* what, const std::function<bool()>& body) {
  // The body's own error text is the one left for the caller after the rollback.
  if (db_ == nullptr || !Exec("BEGIN")) return Refused(what);
  if (!body()) {
    const QString cause = error_;
    Exec("ROLLBACK");
    error_ = cause;
    return false;
  }
  if (Exec("COMMIT")) return true;
  // A commit the engine refused leaves the transaction open: nothing of it may stay.
  Refused(what);
  const QString cause = error_;
  Exec("ROLLBACK");
  error_ = cause;
  return false;
}

std::optional<std::vector<RecordsDb::EepromRow>> RecordsDb::ReadEepromRows(const char* sql, const QString& serial,
                                                                           const QString& taken) {
  if (db_ == nullptr) return std::nullopt;
  Statement query(db_, sql);
  if (!query.ok()) return std::nullopt;
  // A failed bind is ignored, so the same reader serves TB1, which has no parameters.
  query.Bind(1, serial);  // (a statement without parameters ignores them)
  query.Bind(2, taken);
  std::vector<EepromRow> rows;
  int rc = SQLITE_ROW;
  while ((rc = query.Step()) == SQLITE_ROW) {
    EepromRow row;
    row.address = sqlite3_column_int(query.get(), 0);
    for (int i = 0; i < 4; ++i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), i + 1));
      // Cells are read as Latin-1. A NULL cell gives a null QString.
      row.cells[i] = text != nullptr ? QString::fromLatin1(text) : QString();
    }
    rows.push_back(row);
  }
  // Only a clean end of rows returns data. An error partway through returns nothing rather than a
  // partial list.
  if (rc != SQLITE_DONE) return std::nullopt;
  return rows;
}

std::optional<std::vector<RecordsDb::EepromRow>> RecordsDb::ReadEepromCopy() {
  return ReadEepromRows("SELECT \"Add\", \"ED1\", \"ED2\", \"ED3\", \"ED4\" FROM \"TB1\" ORDER BY \"Add\"",
                        QString(), QString());
}

bool RecordsDb::UpdateEepromCopy(const std::vector<EepromRow>& rows) {
  // InTransaction is used, not Saving: this write queues no outbox entry and never runs the
  // on-queued callback.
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
  // Formatted once, so every row and the outbox entry carry exactly the same Taken text.
  const QString when = taken.toString(Qt::ISODateWithMs);
  return Saving("Keeping a backup of the EEPROM", [&] {
    // The table is created on the first backup. Add must be 0 to 159, and each cell exactly two
    // characters.
    if (!Exec("CREATE TABLE IF NOT EXISTS \"EepromBackup\" (\"SN\" TEXT CHECK (length(\"SN\") <= 16), "
              "\"Taken\" TEXT NOT NULL, \"Add\" INTEGER NOT NULL CHECK (\"Add\" BETWEEN 0 AND 159), "
              "\"ED1\" TEXT CHECK (length(\"ED1\") = 2), \"ED2\" TEXT CHECK (length(\"ED2\") = 2), "
              "\"ED3\" TEXT CHECK (length(\"ED3\") = 2), \"ED4\" TEXT CHECK (length(\"ED4\") = 2))") ||
        !Exec("CREATE INDEX IF NOT EXISTS \"EepromBackup_SN\" ON \"EepromBackup\"(\"SN\", \"Taken\")")) {
      return Refused("Keeping a backup of the EEPROM");
    }
    Statement insert(db_, "INSERT INTO \"EepromBackup\" VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!insert.ok()) return Refused("Keeping a backup of the EEPROM");
    for (const EepromRow& row : rows) {
      insert.Bind(1, serial);
      insert.Bind(2, when);
      insert.Bind(3, row.address);
      // Cells are bound with Bind, not BindText, so each cell must be two characters for the
      // checks to pass.
      for (int i = 0; i < 4; ++i) insert.Bind(i + 4, row.cells[i]);
      if (insert.Step() != SQLITE_DONE) return Refused("Keeping a backup of the EEPROM");
      insert.Reset();
    }
    // The backup is queued in the same transaction as its rows.
    return QueueEepromBackup(serial, when);
  });
}

QStringList RecordsDb::EepromBackupTimes(const QString& serial) {
  QStringList times;
  if (db_ == nullptr) return times;
  // SN in EepromBackup has no NOCASE collation, so this match is case-sensitive, unlike the SNs
  // look-ups. Newest first as long as the Taken texts share one format.
  Statement query(db_, "SELECT DISTINCT \"Taken\" FROM \"EepromBackup\" WHERE \"SN\" = ?1 ORDER BY \"Taken\" DESC");
  if (!query.ok()) {
    // No backup made yet: no table. Any other refusal is logged with its cause.
    if (!QString::fromUtf8(sqlite3_errmsg(db_)).startsWith(u"no such table")) Refused("Listing the EEPROM backups");
    return times;
  }
  query.Bind(1, serial);
  // A step error ends the list quietly with the times read so far.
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

namespace {

QString Text(sqlite3_stmt* row, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
  // The byte count is passed so the text is read to its stored length. A NULL gives a null
  // QString.
  return text != nullptr ? QString::fromUtf8(text, sqlite3_column_bytes(row, column)) : QString();
}

// The stored text read as a number; nothing for NULL and for anything that is no number.
std::optional<double> Number(sqlite3_stmt* row, int column) {
  switch (sqlite3_column_type(row, column)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      return sqlite3_column_double(row, column);
    default: {
      bool ok = false;
      const double value = Text(row, column).toDouble(&ok);
      return ok ? std::optional<double>(value) : std::nullopt;
    }
  }
}

// The calendar date of a stored date: "2026-03-07" alone or followed by a time part.
QDate CalendarDate(sqlite3_stmt* row, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
  const int size = sqlite3_column_bytes(row, column);
  // Example: "2026-03-07T10:12:00" passes these checks. "2026-03-07x" and "2026-3-7" give an
  // invalid date.
  if (text == nullptr || size < 10 || (size > 10 && text[10] != ' ' && text[10] != 'T')) return {};
  auto digits = [text](int from, int count) {
    int value = 0;
    for (int i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  if (text[4] != '-' || text[7] != '-') return {};
  const int year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  if (year < 0 || month < 0 || day < 0) return {};
  return QDate(year, month, day);  // invalid for a month or day out of range
}

}  // namespace

// Runs row once per result row. Each parameter is bound as text to ?1, ?2 and so on, in order. A
// prepare failure or a step error records the error and returns false.
bool RecordsDb::ReadRows(const char* what, const char* sql, const QStringList& parameters,
                         const std::function<void(sqlite3_stmt*)>& row) {
  if (db_ == nullptr) return Refused(what);
  Statement query(db_, sql);
  if (!query.ok()) return Refused(what);
  for (int i = 0; i < parameters.size(); ++i) query.Bind(i + 1, parameters[i]);
  int rc = SQLITE_ROW;
  while ((rc = query.Step()) == SQLITE_ROW) row(query.get());
  return rc == SQLITE_DONE || Refused(what);
}

std::optional<QStringList> RecordsDb::StoredSerials() {
  // Two walks in SN order (the SN collation) that never read REPORT row by row: the units
  // of SNs, and the small index of the report rows of step "1", which every report the
  // station saves has. A unit found in both is listed; any other unit asks REPORT's SN
  // index (a report without a first step). This assumes what every report save keeps (its
  // SNs row is written in the same transaction): each serial number in REPORT has an SNs
  // row. Of a unit's rows only the first counts (the one the station reads and updates):
  // spellings that differ only in letter case are one unit, spelled as that row does.
  auto refused = [this] {
    Refused("Listing the stored units");
    return std::nullopt;
  };
  if (db_ == nullptr) return refused();
  // Both walks are in NOCASE order, and sqlite3_stricmp folds ASCII case the same way. That lets
  // the two lists be merged in step.
  Statement units(db_, "SELECT \"SN\" FROM \"SNs\" WHERE \"SN\" IS NOT NULL ORDER BY \"SN\", rowid");
  Statement firsts(db_, "SELECT \"SN\" FROM \"REPORT\" WHERE \"Step\" = '1' AND \"SN\" IS NOT NULL "
                        "ORDER BY \"SN\"");
  // Asked only for units the step-1 walk did not find.
  Statement probe(db_, "SELECT 1 FROM \"REPORT\" WHERE \"SN\" = ?1 LIMIT 1");
  if (!units.ok() || !firsts.ok() || !probe.ok()) return refused();
  auto text = [](Statement& s) { return reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0)); };
  QStringList serials;
  std::string previous;
  bool seen_one = false;
  // firsts is primed before the loop; it only ever moves forward.
  int first = firsts.Step();
  int rc = SQLITE_ROW;
  while ((rc = units.Step()) == SQLITE_ROW) {
    const char* serial = text(units);
    // Example: rows "AB1" then "ab1" compare equal, so only the first, the one earliest by rowid,
    // is kept.
    if (seen_one && sqlite3_stricmp(previous.c_str(), serial) == 0) continue;  // a later row of the unit
    previous = serial;
    seen_one = true;
    while (first == SQLITE_ROW && sqlite3_stricmp(text(firsts), serial) < 0) first = firsts.Step();
    // An engine error in either walk leaves rc at SQLITE_ROW, so the check after the loop reports
    // it.
    if (first != SQLITE_ROW && first != SQLITE_DONE) break;
    bool reported = first == SQLITE_ROW && sqlite3_stricmp(text(firsts), serial) == 0;
    if (!reported) {
      probe.Reset();
      sqlite3_bind_text(probe.get(), 1, serial, -1, SQLITE_TRANSIENT);
      const int found = probe.Step();
      if (found != SQLITE_ROW && found != SQLITE_DONE) break;
      reported = found == SQLITE_ROW;
    }
    // The spelling listed is the first row's own, read to its stored byte length.
    if (reported) serials << QString::fromUtf8(serial, sqlite3_column_bytes(units.get(), 0));
  }
  if (rc != SQLITE_DONE) return refused();
  return serials;
}

std::optional<std::optional<RecordsDb::StoredUnit>> RecordsDb::StoredUnitRow(const QString& serial) {
  std::optional<StoredUnit> unit;
  if (!ReadRows("Loading the unit",
                "SELECT \"SN\", \"ModelClt\", \"MaxV\", \"MaxC\", \"TEquipment\", \"AmbientTemp\", "
                "\"TestByQA\", \"Pass\", \"DateQA\" FROM \"SNs\" WHERE \"SN\" = ?1 ORDER BY rowid LIMIT 1",
                {serial}, [&](sqlite3_stmt* row) {
                  // Only the first row by rowid is read. No row leaves unit empty, which gives the
                  // inner nullopt.
                  unit.emplace();
                  QString* texts[] = {&unit->serial,    &unit->client_model, &unit->max_volts,
                                      &unit->max_amps,  &unit->equipment,    &unit->ambient,
                                      &unit->tester_qa};
                  for (int i = 0; i < 7; ++i) *texts[i] = Text(row, i);
                  // Pass counts only when the stored verdict reads as exactly -1.
                  unit->pass = Number(row, 7) == -1.0;
                  unit->date_qa = CalendarDate(row, 8);
                })) {
    return std::nullopt;
  }
  return unit;
}

std::optional<std::vector<RecordsDb::ReportRow>> RecordsDb::StoredReportRows(const QString& serial) {
  std::vector<ReportRow> rows;
  if (!ReadRows("Loading the unit's report rows",
                "SELECT \"Step\", \"SV\", \"DV\", \"OV\", \"SC\", \"DC\", \"OC\" FROM \"REPORT\" "
                "WHERE \"SN\" = ?1 ORDER BY CAST(\"Step\" AS REAL), \"Step\", rowid",
                {serial}, [&](sqlite3_stmt* row) {
                  rows.push_back({Text(row, 0), Text(row, 1), Text(row, 2), Text(row, 3), Text(row, 4),
                                  Text(row, 5), Text(row, 6)});
                })) {
    return std::nullopt;
  }
  return rows;
}

std::optional<QStringList> RecordsDb::DistinctTexts(const char* what, const char* sql) {
  QStringList texts;
  // A failed read gives nothing, never a partial list.
  if (!ReadRows(what, sql, {}, [&](sqlite3_stmt* row) { texts << Text(row, 0); })) return std::nullopt;
  return texts;
}

std::optional<QStringList> RecordsDb::ClientModels() {
  return DistinctTexts("Listing the client models",
                       "SELECT DISTINCT \"ModelClt\" FROM \"SNs\" WHERE \"ModelClt\" IS NOT NULL "
                       "ORDER BY \"ModelClt\"");
}

std::optional<QStringList> RecordsDb::Testers() {
  return DistinctTexts("Listing the testers",
                       "SELECT DISTINCT \"TestByP31\" FROM \"SNs\" WHERE \"TestByP31\" IS NOT NULL "
                       "ORDER BY \"TestByP31\"");
}

std::optional<std::vector<RecordsDb::StatisticsRow>> RecordsDb::Statistics(const StatisticsFilter& filter) {
  // A range on the stored text keeps the date indexes usable: a date with a time part
  // ("2026-03-07 10:12:00") sorts between its own day and the next. Open ends are "" and
  // ":", which comes after '9': between them is every text that starts with a digit.
  const QString from = filter.from.isValid() ? filter.from.toString(Qt::ISODate) : QString();
  QString after = filter.to.isValid() ? filter.to.addDays(1).toString(Qt::ISODate) : QString();
  if (after.isEmpty()) after = QStringLiteral(":");
  std::string sql =
      "SELECT \"SN\", \"DateP31\", \"TestByP31\", \"CTimeD\", \"CTimeV\", \"CTimeC\", \"Pass\", "
      "\"TTime\" FROM \"SNs\" WHERE \"DateP31\" >= ?1 AND \"DateP31\" < ?2";
  // ?3 and ?4 are added only for the filters that are set. All four values are still bound, and a
  // bind to an index the statement lacks is ignored.
  if (filter.client_model) sql += " AND \"ModelClt\" = ?3";
  if (filter.tester) sql += " AND \"TestByP31\" = ?4";
  // Grouped by calendar day first, so a date with a time part sorts with its day, then by serial
  // number.
  sql += " ORDER BY substr(\"DateP31\", 1, 10), \"SN\"";
  std::vector<StatisticsRow> rows;
  const QStringList parameters = {from, after, filter.client_model.value_or(QString()),
                                  filter.tester.value_or(QString())};
  if (!ReadRows("Reading the statistics", sql.c_str(), parameters, [&](sqlite3_stmt* row) {
        StatisticsRow& r = rows.emplace_back();
        r.serial = Text(row, 0);
        r.date = CalendarDate(row, 1);
        r.tester = Text(row, 2);
        bool timed = true;
        double minutes = 0.0;
        // Example: 1.5, 2 and 3 give 6.5 minutes. If any of the three is NULL, minutes stays
        // unset.
        for (int i = 3; i < 6; ++i) {
          timed = timed && sqlite3_column_type(row, i) != SQLITE_NULL;
          minutes += sqlite3_column_double(row, i);
        }
        if (timed) r.minutes = minutes;
        // Any nonzero verdict counts as a pass here, so "-1" passes, while NULL and non-numbers
        // fail.
        r.pass = Number(row, 6).value_or(0.0) != 0.0;
        // A NULL count reads as 0.
        r.times = sqlite3_column_int(row, 7);
      })) {
    return std::nullopt;
  }
  return rows;
}

// The central records' outbox.

namespace {

QJsonValue JsonColumn(sqlite3_stmt* row, int column) {
  // Integers and reals both become JSON doubles. Any other kind goes out as its text.
  switch (sqlite3_column_type(row, column)) {
    case SQLITE_NULL:
      return QJsonValue::Null;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      return sqlite3_column_double(row, column);
    default:
      return Text(row, column);
  }
}

}  // namespace

bool RecordsDb::HasTable(const char* name) {
  // Any prepare failure, including a closed database, reads as no such table.
  Statement exists(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!exists.ok()) return false;
  exists.Bind(1, QLatin1String(name));
  return exists.Step() == SQLITE_ROW;
}

bool RecordsDb::Saving(const char* what, const std::function<bool()>& body) {
  // queued_ is cleared before the body, so the callback reflects only this save. It runs after the
  // commit, never for a rolled-back save.
  queued_ = false;
  if (!InTransaction(what, body)) return false;
  if (queued_ && on_queued_) on_queued_();
  return true;
}

bool RecordsDb::Queue(const QByteArray& payload) {
  Statement insert(db_, "INSERT INTO \"Outbox\" (\"Entry\") VALUES (?1)");
  if (!insert.ok()) return Refused("Queuing for the central records");
  // The payload is bound as text with its byte length and copied by the engine.
  sqlite3_bind_text(insert.get(), 1, payload.constData(), static_cast<int>(payload.size()), SQLITE_TRANSIENT);
  if (insert.Step() != SQLITE_DONE) return Refused("Queuing for the central records");
  queued_ = true;
  return true;
}

bool RecordsDb::QueueUnit(qint64 rowid, bool with_report) {
  // Returns true without queuing while the file has no outbox. Each SNs column goes into the unit
  // object under its name.
  if (!outbox_) return true;
  QJsonObject unit;
  if (!ReadRows("Queuing the unit", "SELECT * FROM \"SNs\" WHERE rowid = ?1", {QString::number(rowid)},
                [&](sqlite3_stmt* row) {
                  for (int i = 0; i < sqlite3_column_count(row); ++i) {
                    unit.insert(QString::fromUtf8(sqlite3_column_name(row, i)), JsonColumn(row, i));
                  }
                })) {
    return false;
  }
  // An empty object means no row has that rowid, which fails the save.
  if (unit.isEmpty()) return Refused("Queuing the unit");
  QJsonObject entry{{QStringLiteral("kind"), with_report ? QStringLiteral("report") : QStringLiteral("unit")},
                    {QStringLiteral("unit"), unit}};
  if (with_report) {
    QJsonArray rows;
    if (!ReadRows("Queuing the report rows",
                  "SELECT \"Step\", \"SV\", \"DV\", \"OV\", \"SC\", \"DC\", \"OC\" FROM \"REPORT\" "
                  "WHERE \"SN\" = ?1 ORDER BY rowid",
                  {unit.value(QStringLiteral("SN")).toString()}, [&](sqlite3_stmt* row) {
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

bool RecordsDb::QueueEepromBackup(const QString& serial, const QString& taken) {
  // Returns true without queuing while the file has no outbox. IS lets a NULL serial match the
  // backup's NULL SN.
  if (!outbox_) return true;
  QJsonArray rows;
  if (!ReadRows("Queuing the EEPROM backup",
                "SELECT \"Add\", \"ED1\", \"ED2\", \"ED3\", \"ED4\" FROM \"EepromBackup\" "
                "WHERE \"SN\" IS ?1 AND \"Taken\" = ?2 ORDER BY \"Add\"",
                {serial, taken}, [&](sqlite3_stmt* row) {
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

void RecordsDb::ReadOutboxState() {
  // Cleared first: a file without a RecordsFile table, or a failed read, leaves the outbox off.
  outbox_ = false;
  file_id_.clear();
  if (!HasTable("RecordsFile")) return;
  ReadRows("Reading the records file's id", "SELECT \"FileId\" FROM \"RecordsFile\" LIMIT 1", {},
           [&](sqlite3_stmt* row) { file_id_ = Text(row, 0); });
  // A file that has an outbox goes on queuing, with or without a server named: what is
  // saved meanwhile still reaches the server once it is named again.
  outbox_ = !file_id_.isEmpty();
}

bool RecordsDb::EnableOutbox() {
  // The tables, the id and the history share one transaction. If any part fails, none of them
  // stays.
  if (outbox_) return true;
  return InTransaction("Making the outbox of the central records", [&] {
    if (!Exec("CREATE TABLE IF NOT EXISTS \"Outbox\" (\"Id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
              "\"Entry\" TEXT NOT NULL)") ||
        // Counting the waiting entries reads this small index, not their payloads.
        !Exec("CREATE INDEX IF NOT EXISTS \"Outbox_Id\" ON \"Outbox\"(\"Id\")") ||
        !Exec("CREATE TABLE IF NOT EXISTS \"RecordsFile\" (\"FileId\" TEXT NOT NULL)")) {
      return Refused("Making the outbox of the central records");
    }
    file_id_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
    Statement insert(db_, "INSERT INTO \"RecordsFile\" VALUES (?1)");
    if (!insert.ok()) return Refused("Making the outbox of the central records");
    insert.Bind(1, file_id_);
    if (insert.Step() != SQLITE_DONE) return Refused("Making the outbox of the central records");
    // Set before QueueHistory because the queuing methods return early while it is false.
    outbox_ = true;
    if (QueueHistory()) return true;
    // The rollback removed the tables, so the members go back to the no-outbox state.
    outbox_ = false;  // rolled back
    file_id_.clear();
    return false;
  });
}

bool RecordsDb::QueueHistory() {
  // Each unit's first row (the one the station reads and updates), with its report rows
  // when it has any, then every EEPROM backup.
  std::vector<std::pair<qint64, bool>> units;
  if (!ReadRows("Queuing the stored units",
                "SELECT min(rowid), EXISTS (SELECT 1 FROM \"REPORT\" r WHERE r.\"SN\" = s.\"SN\") "
                "FROM \"SNs\" s WHERE \"SN\" IS NOT NULL GROUP BY \"SN\" ORDER BY min(rowid)",
                {}, [&](sqlite3_stmt* row) {
                  units.emplace_back(sqlite3_column_int64(row, 0), sqlite3_column_int(row, 1) != 0);
                })) {
    return false;
  }
  for (const auto& [rowid, reported] : units) {
    if (!QueueUnit(rowid, reported)) return false;
  }
  QList<QStringList> backups;
  // Files with no EEPROM backup lack the table and queue only the units.
  if (HasTable("EepromBackup") &&
      !ReadRows("Queuing the EEPROM backups",
                "SELECT DISTINCT \"SN\", \"Taken\" FROM \"EepromBackup\" ORDER BY \"Taken\"", {},
                [&](sqlite3_stmt* row) { backups.append({Text(row, 0), Text(row, 1)}); })) {
    return false;
  }
  for (const QStringList& backup : backups) {
    if (!QueueEepromBackup(backup[0], backup[1])) return false;
  }
  return true;
}

std::optional<std::optional<RecordsDb::OutboxEntry>> RecordsDb::NextOutboxEntry() {
  std::optional<OutboxEntry> entry;
  if (!ReadRows("Reading the outbox", "SELECT \"Id\", \"Entry\" FROM \"Outbox\" ORDER BY \"Id\" LIMIT 1", {},
                [&](sqlite3_stmt* row) {
                  // The entry is copied by byte length, since the column text is valid only until
                  // the next step.
                  entry = OutboxEntry{sqlite3_column_int64(row, 0),
                                      QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(row, 1)),
                                                 sqlite3_column_bytes(row, 1))};
                })) {
    return std::nullopt;
  }
  return entry;
}

bool RecordsDb::RemoveOutboxEntry(qint64 id) {
  if (db_ == nullptr) return Refused("Clearing a sent entry");
  Statement drop(db_, "DELETE FROM \"Outbox\" WHERE \"Id\" = ?1");
  if (!drop.ok()) return Refused("Clearing a sent entry");
  drop.Bind(1, id);
  // Deleting an id that is not in the table still succeeds.
  return drop.Step() == SQLITE_DONE || Refused("Clearing a sent entry");
}

int RecordsDb::OutboxCount() {
  int count = -1;
  if (!ReadRows("Counting the outbox", "SELECT count(*) FROM \"Outbox\"", {},
                [&](sqlite3_stmt* row) { count = sqlite3_column_int(row, 0); })) {
    return -1;
  }
  return count;
}

}  // namespace cal
