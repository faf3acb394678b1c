#include "records/records_file.h"

#include <sqlcipher/sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <array>
#include <cerrno>
#include <string>

#include "base/durable_file.h"
#include "base/logging.h"
#include "records/records_queries.h"
#include "records/report_history.h"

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

constexpr Field kReportFields[] = {{"SN", FieldType::kText, 16}, {"Step", FieldType::kText, 3},
                                   {"SV", FieldType::kText, 6},  {"DV", FieldType::kText, 6},
                                   {"OV", FieldType::kText, 6},  {"SC", FieldType::kText, 6},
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
    // The statistics a page at a time, in the list's order (calendar day, serial number, then
    // the row itself, which every index ends with): a page is a few steps from where the
    // last ended, not a sort of every unit in the range.
    "CREATE INDEX IF NOT EXISTS \"SNs_StatisticsDays\" ON \"SNs\"(substr(\"DateP31\", 1, 10), \"SN\")",
    // One entry a unit (its first test point) instead of forty: which units have a report.
    "CREATE INDEX IF NOT EXISTS \"REPORT_FirstStep\" ON \"REPORT\"(\"SN\", \"Step\") WHERE "
    "\"Step\" = '1'",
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

// Runs `progress` now and then while a long statement works, for as long as it lives.
class ProgressScope {
 public:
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
    if (db_ != nullptr) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  sqlite3* db_;
};

// A failure of the engine (`code`, extended, on `db`) as a lack of room in words: the disk
// full, or a file past the largest size the process may write; empty for any other failure.
// `seen` is errno as the failed call left it, `bytes` what the write needed, `file` the one
// it went into.
QString NoRoomOf(sqlite3* db, int code, int seen, const QString& file, qint64 bytes) {
  int error = 0;
  if ((code & 0xff) == SQLITE_FULL) {
    error = ENOSPC;
  } else if ((code & 0xff) == SQLITE_IOERR && db != nullptr) {
    // The engine keeps the cause of a failed write with the file it went to.
    sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &error);
    sqlite3_file* journal = nullptr;
    if (error == 0 && sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) == SQLITE_OK &&
        journal != nullptr && journal->pMethods != nullptr) {
      journal->pMethods->xFileControl(journal, SQLITE_FCNTL_LAST_ERRNO, &error);
    }
    // A journal the engine closed in its rollback took its cause along; errno still holds it.
    if (error == 0) error = seen;
  }
  if (error != ENOSPC && error != EFBIG) return {};
  // Past a size limit the file itself must grow by it; on a full disk only the write must fit.
  return NoRoom(error, file, error == EFBIG ? QFileInfo(file).size() + bytes : bytes);
}

// The statistics' rules in SQL, so the records total a range where its rows are:
// shown_minutes(x) is a time as the list shows it, nonzero(x) a stored value read as a
// number is not 0 (NULL and texts that are no number are 0).
void ShownMinutesSql(sqlite3_context* context, int, sqlite3_value** values) {
  if (sqlite3_value_type(values[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
  } else {
    sqlite3_result_double(context, ShownMinutes(sqlite3_value_double(values[0])));
  }
}

void NonZeroSql(sqlite3_context* context, int, sqlite3_value** values) {
  bool nonzero = false;
  switch (sqlite3_value_type(values[0])) {
    case SQLITE_NULL:
      break;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      nonzero = sqlite3_value_double(values[0]) != 0.0;
      break;
    default: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
      bool ok = false;
      const double value = QString::fromUtf8(text, sqlite3_value_bytes(values[0])).toDouble(&ok);
      nonzero = ok && value != 0.0;
    }
  }
  sqlite3_result_int(context, nonzero ? 1 : 0);
}

}  // namespace

RecordsFile::Statement::Statement(RecordsFile& file, const char* sql) : file_(file) {
  // The engine is not re-entered from inside a wait for a lock (the window runs meanwhile).
  ok_ = file.db_ != nullptr && !file.waiting_for_lock_ &&
        sqlite3_prepare_v2(file.db_, sql, -1, &stmt_, nullptr) == SQLITE_OK;
}

RecordsFile::Statement::~Statement() { sqlite3_finalize(stmt_); }

void RecordsFile::Statement::Bind(int index, const QString& text) { Bind(index, text.toUtf8()); }

void RecordsFile::Statement::Bind(int index, const QByteArray& utf8) {
  sqlite3_bind_text(stmt_, index, utf8.constData(), static_cast<int>(utf8.size()),
                    SQLITE_TRANSIENT);
}

void RecordsFile::Statement::Bind(int index, int value) { sqlite3_bind_int(stmt_, index, value); }
void RecordsFile::Statement::Bind(int index, qint64 value) {
  sqlite3_bind_int64(stmt_, index, value);
}
void RecordsFile::Statement::Bind(int index, double value) {
  sqlite3_bind_double(stmt_, index, value);
}

void RecordsFile::Statement::BindText(int index, const QString& text) {
  if (text.isEmpty()) {
    sqlite3_bind_null(stmt_, index);
  } else {
    Bind(index, text);
  }
}

RecordsFile::Step RecordsFile::Statement::Next() {
  errno = 0;
  const int result = sqlite3_step(stmt_);
  if (result != SQLITE_ROW && result != SQLITE_DONE) file_.failed_errno_ = errno;
  file_.EndLockWait();
  switch (result) {
    case SQLITE_ROW:
      return Step::kRow;
    case SQLITE_DONE:
      return Step::kDone;
    default:
      return Step::kError;
  }
}

void RecordsFile::Statement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

RecordsFile::Statement::Kind RecordsFile::Statement::KindOf(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_NULL:
      return Kind::kNull;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      return Kind::kNumber;
    default:
      return Kind::kText;
  }
}

QString RecordsFile::Statement::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return text != nullptr ? QString::fromUtf8(text, sqlite3_column_bytes(stmt_, column)) : QString();
}

QByteArray RecordsFile::Statement::Bytes(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return text != nullptr ? QByteArray(text, sqlite3_column_bytes(stmt_, column)) : QByteArray();
}

int RecordsFile::Statement::Int(int column) const { return sqlite3_column_int(stmt_, column); }
qint64 RecordsFile::Statement::Int64(int column) const {
  return sqlite3_column_int64(stmt_, column);
}
double RecordsFile::Statement::Double(int column) const {
  return sqlite3_column_double(stmt_, column);
}
int RecordsFile::Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }

QString RecordsFile::Statement::ColumnName(int column) const {
  return QString::fromUtf8(sqlite3_column_name(stmt_, column));
}

RecordsFile::~RecordsFile() { Close(); }

void RecordsFile::Close() {
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
}

bool RecordsFile::Fail(const QString& what, QString cause) {
  if (cause.isEmpty()) cause = db_ != nullptr ? EngineCause() : QStringLiteral("out of memory");
  error_ = QStringLiteral("The records database %1 could not be %2: %3")
               .arg(QFileInfo(path_).absoluteFilePath(), what, cause);
  qCWarning(lcRecords).noquote() << error_;
  Close();
  return false;
}

bool RecordsFile::Exec(const char* sql) {
  if (waiting_for_lock_) return false;
  errno = 0;
  const bool ok = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) failed_errno_ = errno;
  EndLockWait();
  return ok;
}

bool RecordsFile::EngineSaysDamaged() const {
  const int code = sqlite3_errcode(db_);
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB || EngineError().contains(QStringLiteral("malformed"));
}

int RecordsFile::WaitForLock(void* self, int attempt) {
  RecordsFile& file = *static_cast<RecordsFile*>(self);
  Waiter& waiter = *file.lock_waiter_;
  if (attempt == 0) {
    file.lock_wait_since_ = waiter.Now();
    file.lock_wait_told_ = true;
    if (file.waiting_notice_) {
      file.waiting_notice_(QStringLiteral("The records file %1 is locked by another program: waiting for it "
                                          "(up to %2 s)…")
                               .arg(QDir::toNativeSeparators(file.path_))
                               .arg(static_cast<double>(kBusySeconds)));
    }
  }
  if (static_cast<float>(waiter.Now() - file.lock_wait_since_) >= kBusySeconds) return 0;
  file.waiting_for_lock_ = true;
  waiter.WaitFor([] { return false; }, waiter.Now(), 0.1f);
  file.waiting_for_lock_ = false;
  return 1;
}

void RecordsFile::EndLockWait() {
  if (!lock_wait_told_) return;
  lock_wait_told_ = false;
  if (waiting_notice_) waiting_notice_({});
}

bool RecordsFile::OpenOrCreate(const QString& path, const QString& password,
                               const std::function<void()>& progress, Check check) {
  Close();
  path_ = path;
  error_.clear();
  damaged_ = false;
  key_ = password.toUtf8();
  const bool exists = QFileInfo::exists(path);
  const int flags = SQLITE_OPEN_READWRITE | (exists ? 0 : SQLITE_OPEN_CREATE);
  const QByteArray key = password.toUtf8();
  const char* action = exists ? "opened" : "created";
  if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, flags, nullptr) != SQLITE_OK ||
      sqlite3_key(db_, key.constData(), static_cast<int>(key.size())) != SQLITE_OK) {
    return Fail(QLatin1String(action));
  }
  constexpr int kPure = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  if (sqlite3_create_function_v2(db_, "shown_minutes", 1, kPure, nullptr, &ShownMinutesSql, nullptr, nullptr, nullptr) !=
          SQLITE_OK ||
      sqlite3_create_function_v2(db_, "nonzero", 1, kPure, nullptr, &NonZeroSql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fail(QLatin1String(action));
  }
  if (lock_waiter_ != nullptr) {
    sqlite3_busy_handler(db_, &RecordsFile::WaitForLock, this);
  } else {
    sqlite3_busy_timeout(db_, static_cast<int>(kBusySeconds * 1000));
  }
  // The first read proves the password: a wrong key reads as "not a database".
  int tables = -1;
  {
    Statement count(*this, "SELECT count(*) FROM sqlite_master");
    if (count.ok() && count.Next() == Step::kRow) tables = count.Int(0);
  }
  if (tables < 0) {
    // A schema the engine cannot read is damage, not a wrong key ("not a database").
    const bool malformed = sqlite3_errcode(db_) != SQLITE_NOTADB && EngineSaysDamaged();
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
  // A save is on the disk when it returns, also across a power cut (the engine's default,
  // but promised here, not left to how the engine was built).
  if (!Exec("PRAGMA synchronous = FULL")) return Fail(QLatin1String(action));
  page_size_ = 0;
  {
    Statement size(*this, "PRAGMA page_size");
    if (size.ok() && size.Next() == Step::kRow) page_size_ = size.Int(0);
  }
  // The engine opens a file it may not write read-only without a word; every save would
  // fail after the unit's first stage has written into the supply.
  if (exists && sqlite3_db_readonly(db_, "main") == 1) {
    return Fail(QLatin1String(action),
                QStringLiteral("it is read-only for this station, which must write its units into it "
                               "(make it writable for the user the station runs as)"));
  }
  // A file without a single table is one whose creation never finished (an empty file
  // after a power cut): it is built now. Any other existing file is used as it is, only
  // given the indexes the queries need.
  if (exists && tables > 0) return check == Check::kLater || CheckWhole(progress);
  const QString cause = CreateSchema();
  if (cause.isEmpty()) {
    AddHistory();
    return true;
  }
  Fail(QLatin1String(action), cause);
  if (!exists) QFile::remove(path);  // our own half-built file, never an existing one
  return false;
}

bool RecordsFile::OpenToRead(const QString& path, const QString& password) {
  Close();
  path_ = path;
  error_.clear();
  damaged_ = false;
  key_ = password.toUtf8();
  if (!QFileInfo::exists(path)) return Fail(QStringLiteral("read"), QStringLiteral("there is no such file"));
  if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_key(db_, key_.constData(), static_cast<int>(key_.size())) != SQLITE_OK) {
    return Fail(QStringLiteral("read"));
  }
  sqlite3_busy_timeout(db_, static_cast<int>(kBusySeconds * 1000));
  // The first read proves the key (and meets a save cut by a power cut: the engine may not
  // roll it back from a read-only connection).
  bool read = false;
  {
    Statement count(*this, "SELECT count(*) FROM sqlite_master");
    read = count.ok() && count.Next() == Step::kRow;
  }
  return read || Fail(QStringLiteral("read"));
}

QString RecordsFile::CreateSchema() {
  if (!Exec("BEGIN")) return EngineCause();
  bool ok = true;
  for (const Table& t : kTables) ok = ok && Exec(CreateTableSql(t).c_str());
  for (const char* sql : kIndexes) ok = ok && Exec(sql);
  if (ok) {
    Statement insert(*this, "INSERT INTO \"TB1\" VALUES (?1, '00', '00', '00', '00')");
    ok = insert.ok();
    for (int address = 0; ok && address < kEepromRows; ++address) {
      insert.Bind(1, address);
      ok = insert.Next() == Step::kDone;
      insert.Reset();
    }
  }
  if (ok && Exec("COMMIT")) return {};
  const QString cause = EngineCause();
  Exec("ROLLBACK");
  return cause.isEmpty() ? QStringLiteral("schema creation failed") : cause;
}

bool RecordsFile::CheckWhole(const std::function<void()>& progress) {
  if (!CheckWholeFile(progress)) return false;
  AddQueryIndexes();
  AddHistory();
  return true;
}

void RecordsFile::Interrupt() {
  if (db_ != nullptr) sqlite3_interrupt(db_);
}

RecordsFile::SteppedCopy::SteppedCopy(RecordsFile& source, const QString& path)
    : source_(source.db_), source_path_(source.path_), path_(path) {
  if (source_ == nullptr) {
    error_ = QStringLiteral("Backing up the records failed: no records database");
    return;
  }
  if (sqlite3_open_v2(QFile::encodeName(path).constData(), &target_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
      sqlite3_key(target_, source.key_.constData(), static_cast<int>(source.key_.size())) != SQLITE_OK) {
    error_ = QStringLiteral("Backing up the records failed: %1 cannot be opened (%2)")
                 .arg(path, QString::fromUtf8(sqlite3_errmsg(target_)));
  }
}

RecordsFile::SteppedCopy::~SteppedCopy() {
  if (backup_ != nullptr) sqlite3_backup_finish(backup_);
  sqlite3_close(target_);
}

RecordsFile::SteppedCopy::Result RecordsFile::SteppedCopy::Step(int pages) {
  if (!error_.isEmpty() || finished_) return Result::kFailed;
  // Every call that touches the source takes its connection's lock: only when it is free.
  sqlite3_mutex* source = sqlite3_db_mutex(source_);
  if (source != nullptr && sqlite3_mutex_try(source) != SQLITE_OK) return Result::kInUse;
  const auto leave = qScopeGuard([source] {
    if (source != nullptr) sqlite3_mutex_leave(source);
  });
  if (backup_ == nullptr) {
    backup_ = sqlite3_backup_init(target_, "main", source_, "main");
    if (backup_ == nullptr) {
      error_ = QStringLiteral("Backing up the records failed: %1").arg(QString::fromUtf8(sqlite3_errmsg(target_)));
      return Result::kFailed;
    }
  }
  errno = 0;
  const int rc = sqlite3_backup_step(backup_, pages);
  failed_errno_ = errno;
  switch (rc) {
    case SQLITE_OK:
    // Another connection holds the file for a moment (a save): the next step tries again.
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Result::kMore;
    case SQLITE_DONE: {
      // Finishing writes nothing more, but tells whether the copy's last step landed.
      errno = 0;
      const int finished = sqlite3_backup_finish(backup_);
      failed_errno_ = errno;
      backup_ = nullptr;
      finished_ = true;
      if (finished == SQLITE_OK) return Result::kDone;
      Failed(sqlite3_extended_errcode(target_), QString::fromUtf8(sqlite3_errmsg(target_)));
      return Result::kFailed;
    }
    default:
      Failed(rc, QString::fromUtf8(sqlite3_errstr(rc)));
      return Result::kFailed;
  }
}

void RecordsFile::SteppedCopy::Failed(int code, const QString& said) {
  // What the copy still lacks: the whole file less what is copied already.
  const QString no_room =
      NoRoomOf(target_, code, failed_errno_, path_, QFileInfo(source_path_).size() - QFileInfo(path_).size());
  error_ = QStringLiteral("Backing up the records failed: %1").arg(no_room.isEmpty() ? said : no_room);
}

double RecordsFile::SteppedCopy::Fraction() const {
  if (finished_) return error_.isEmpty() ? 1.0 : 0.0;
  if (backup_ == nullptr) return 0.0;
  const int total = sqlite3_backup_pagecount(backup_);
  return total > 0 ? 1.0 - static_cast<double>(sqlite3_backup_remaining(backup_)) / total : 0.0;
}

bool RecordsFile::CheckWholeFile(const std::function<void()>& progress) {
  // Every page is read (the engine has no cheaper check of a whole file); the caller's
  // window stays alive meanwhile.
  const ProgressScope reporting(db_, progress);
  QStringList problems;
  Step step = Step::kError;
  {
    Statement check(*this, "PRAGMA quick_check");
    if (check.ok()) {
      while ((step = check.Next()) == Step::kRow) problems << check.Text(0);
    }
  }
  if (step == Step::kDone && problems == QStringList{QStringLiteral("ok")}) return true;
  // A file held locked, or a read that failed for another cause, is no damage.
  const bool damage_found = !problems.isEmpty() && problems != QStringList{QStringLiteral("ok")};
  if (!damage_found && !EngineSaysDamaged()) return Fail(QStringLiteral("checked"));
  if (problems.isEmpty()) problems << QString::fromUtf8(sqlite3_errmsg(db_));
  const qsizetype more = problems.size() - 3;
  QString found = problems.mid(0, 3).join(QStringLiteral("; "));
  if (more > 0) found += QStringLiteral("; and %1 more").arg(more);
  Close();
  damaged_ = true;
  error_ = QStringLiteral(
               "The records file %1 is damaged (%2). The station does not use it and leaves it as "
               "it is.")
               .arg(QDir::toNativeSeparators(path_), found);
  qCWarning(lcRecords).noquote() << error_;
  return false;
}

void RecordsFile::AddQueryIndexes() {
  // Not fatal: the queries give the same results without them, only slower, and a file
  // another program holds locked must still open for calibrating.
  for (const char* sql : kIndexes) {
    if (!Exec(sql)) qCWarning(lcRecords) << "could not add an index:" << sqlite3_errmsg(db_);
  }
}

void RecordsFile::AddHistory() {
  // Not fatal either: the first report save makes it when it could not be made here. The
  // whole check has just passed (what the write gate waits for), so it is not asked.
  const QString before = error_;
  if (Exec("BEGIN IMMEDIATE") && AddReportHistory(*this) && Exec("COMMIT")) return;
  qCWarning(lcRecords).noquote() << "could not add the history of report saves:" << EngineError();
  Exec("ROLLBACK");
  error_ = before;
}

bool RecordsFile::Refused(const char* what) {
  QString cause = db_ == nullptr        ? QStringLiteral("no records database")
                  : waiting_for_lock_ ? QStringLiteral("a save is waiting for the records file, which another program holds locked")
                                      : EngineError();
  if (db_ != nullptr && !waiting_for_lock_ && sqlite3_errcode(db_) == SQLITE_BUSY) {
    cause += QStringLiteral(" (another program held the records file locked for longer than %1 s)")
                 .arg(static_cast<double>(kBusySeconds));
  } else if (db_ != nullptr && !waiting_for_lock_) {
    cause = EngineCause();
  }
  error_ = QStringLiteral("%1 failed: %2").arg(QLatin1String(what), cause);
  qCWarning(lcRecords).noquote() << error_;
  return false;
}

QString RecordsFile::EngineError() const { return QString::fromUtf8(sqlite3_errmsg(db_)); }

QString RecordsFile::EngineCause() const {
  if (db_ == nullptr) return EngineError();
  const QString no_room = NoRoomOf(db_, sqlite3_extended_errcode(db_), failed_errno_, path_, SaveRoom());
  return no_room.isEmpty() ? EngineError() : no_room;
}

qint64 RecordsFile::SaveRoom() const {
  // Each page a save changes is either kept in the journal (with its number and checksum)
  // or added to the file; the journal's header takes a sector of its own.
  const int pages = std::max(largest_save_pages_, kFewestSavePages);
  return static_cast<qint64>(pages) * ((page_size_ > 0 ? page_size_ : 4096) + 8) + 4096;
}
int RecordsFile::Changes() const { return sqlite3_changes(db_); }
qint64 RecordsFile::LastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }

int RecordsFile::CompareNoCase(const QByteArray& a, const QByteArray& b) {
  return sqlite3_stricmp(a.constData(), b.constData());
}

bool RecordsFile::InTransaction(const char* what, const std::function<bool()>& body) {
  if (const QString refusal = AwaitWritable(); !refusal.isEmpty()) {
    error_ = QStringLiteral("%1 failed: %2").arg(QLatin1String(what), refusal);
    qCWarning(lcRecords).noquote() << error_;
    return false;
  }
  if (db_ == nullptr) return Refused(what);
  // The connection is this thread's for the whole transaction: a backup's step on another
  // thread waits for it, not each of its statements for a step.
  sqlite3_mutex* connection = sqlite3_db_mutex(db_);
  sqlite3_mutex_enter(connection);
  const auto leave = qScopeGuard([connection] { sqlite3_mutex_leave(connection); });
  // The write lock first: a transaction that has read before it writes is refused at once
  // when another program writes (the engine's rule against deadlock), never waits for it.
  if (!Exec("BEGIN IMMEDIATE")) return Refused(what);
  // The pages this save writes, counted from here: the room a save needs on a full disk.
  int written = 0, highest = 0;
  sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_WRITE, &written, &highest, 1);
  if (!body()) {
    const QString cause = error_;
    Exec("ROLLBACK");
    error_ = cause;
    return false;
  }
  if (Exec("COMMIT")) {
    if (sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_WRITE, &written, &highest, 0) == SQLITE_OK) {
      largest_save_pages_ = std::max(largest_save_pages_, written);
    }
    return true;
  }
  // A commit the engine refused leaves the transaction open: nothing of it may stay.
  Refused(what);
  const QString cause = error_;
  Exec("ROLLBACK");
  error_ = cause;
  return false;
}

bool RecordsFile::Saving(const char* what, const std::function<bool()>& body) {
  queued_ = false;
  if (!InTransaction(what, body)) return false;
  if (queued_ && on_queued_) on_queued_();
  return true;
}

bool RecordsFile::ReadRows(const char* what, const char* sql, const QStringList& parameters,
                           const std::function<void(const Statement&)>& row) {
  if (db_ == nullptr) return Refused(what);
  Statement query(*this, sql);
  if (!query.ok()) return Refused(what);
  for (int i = 0; i < parameters.size(); ++i) query.Bind(i + 1, parameters[i]);
  Step step = Step::kRow;
  while ((step = query.Next()) == Step::kRow) row(query);
  return step == Step::kDone || Refused(what);
}

bool RecordsFile::HasTable(const char* name) {
  Statement exists(*this, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!exists.ok()) return false;
  exists.Bind(1, QLatin1String(name));
  return exists.Next() == Step::kRow;
}

bool RecordsFile::HasColumn(const char* table, const char* column) {
  // (This engine has no pragma_table_info; the table's name is the program's own.)
  const QByteArray sql = QByteArray("PRAGMA table_info(\"") + table + "\")";
  Statement columns(*this, sql.constData());
  while (columns.ok() && columns.Next() == Step::kRow) {
    if (columns.Text(1) == QLatin1String(column)) return true;
  }
  return false;
}

}  // namespace cal
