/*
 * Reads the line's records from PostgreSQL through libpq, over a small pool of connections shared
 * by the service's threads. Acquire hands out an idle connection or opens a new one while the
 * count is under the cap; Connect sets each session to read-only with a statement time limit and
 * rejects servers with too old a schema. Query runs one bound statement and retries once on a lost
 * connection. Stream reads through a cursor in batches within one transaction. FailureOf sorts
 * every error into unavailable, timeout or refused, and only unavailable connections are closed on
 * Release rather than kept idle.
 */
#include "lineview/line_db.h"

#include <libpq-fe.h>

#include <QLoggingCategory>
#include <chrono>

#include "central/central_link.h"

namespace cal::lineview {

namespace {

// Refused statements are logged here together with their SQL text.
Q_LOGGING_CATEGORY(lcDb, "cal.lineview.db")

QString FirstLine(const char* message) {
  // libpq messages can run over several lines; only the first is kept, trimmed, so it fits into
  // one sentence of an error page.
  return QString::fromUtf8(message).section(QLatin1Char('\n'), 0, 0).trimmed();
}

// How long a request waits for one of the shared connections before it is told the
// service is overloaded.
constexpr auto kLeaseWait = std::chrono::seconds(10);

}  // namespace

// DbRows owns the result and clears it in its destructor.
DbRows::DbRows(pg_result* result) : result_(result) {}
DbRows::~DbRows() {
  if (result_ != nullptr) PQclear(result_);
}
// The moved-from object is left null, so exactly one destructor clears the result.
DbRows::DbRows(DbRows&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
int DbRows::rows() const { return PQntuples(result_); }
bool DbRows::null(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }
const char* DbRows::raw(int row, int column) const { return PQgetvalue(result_, row, column); }
QString DbRows::text(int row, int column) const { return QString::fromUtf8(raw(row, column)); }
std::optional<double> DbRows::number(int row, int column) const {
  if (null(row, column)) return std::nullopt;
  bool ok = false;
  // Statements ask for text results, so numbers are parsed from text; text that does not parse
  // yields nullopt, the same as NULL.
  const double value = QByteArray(raw(row, column)).toDouble(&ok);
  return ok ? std::optional(value) : std::nullopt;
}
// toLongLong returns 0 when parsing fails, so unparsable text also reads as 0, like NULL.
qint64 DbRows::integer(int row, int column) const { return null(row, column) ? 0 : QByteArray(raw(row, column)).toLongLong(); }
// A boolean in text format is "t" or "f"; NULL reads as false.
bool DbRows::flag(int row, int column) const { return !null(row, column) && raw(row, column)[0] == 't'; }

// The cap is at least 1 so that Acquire can ever succeed: a configured 0 gives 1.
LineDb::LineDb(QString conninfo, QString passfile, int statement_ms, int connections)
    : conninfo_(std::move(conninfo)), passfile_(std::move(passfile)), statement_ms_(statement_ms),
      connections_(std::max(1, connections)) {}

// Only the connections in idle_ are closed here.
LineDb::~LineDb() {
  for (pg_conn* conn : idle_) PQfinish(conn);
}

// The options value is sent to the server at session start; statement_ms 5000, for example, gives
// "-c default_transaction_read_only=on -c statement_timeout=5000".
std::vector<std::pair<QByteArray, QByteArray>> LineDb::SessionKeywords() const {
  std::vector<std::pair<QByteArray, QByteArray>> keywords = {
      {"options", QStringLiteral("-c default_transaction_read_only=on -c statement_timeout=%1").arg(statement_ms_).toUtf8()},
      {"application_name", "kvr-line-view"},
      {"client_encoding", "UTF8"}};
  // Without a configured file, libpq uses its default.
  if (!passfile_.isEmpty()) keywords.emplace_back("passfile", passfile_.toUtf8());
  return keywords;
}

pg_conn* LineDb::Connect(std::optional<DbFailure>& failure) {
  // Defaults first, the configured string over them, the session's own settings last.
  const QByteArray info = conninfo_.toUtf8();
  // With expand_dbname set to 1, the dbname value is parsed as a connection string; later keywords
  // override earlier ones, so the string can override connect_timeout and the session keywords
  // override the string.
  std::vector<const char*> keywords = {"connect_timeout", "dbname"};
  std::vector<const char*> values = {"5", info.constData()};
  // Kept in a named local because values holds pointers into its byte arrays until
  // PQconnectdbParams returns.
  const auto session = SessionKeywords();
  for (const auto& [key, value] : session) {
    keywords.push_back(key.constData());
    values.push_back(value.constData());
  }
  // libpq requires both arrays to end with a null entry.
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  pg_conn* conn = PQconnectdbParams(keywords.data(), values.data(), 1);
  // libpq returns null only when it is out of memory, and PQfinish accepts null.
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    failure = DbFailure{DbFailure::Kind::kUnavailable,
                        QStringLiteral("the line's server cannot be reached: %1")
                            .arg(conn != nullptr ? FirstLine(PQerrorMessage(conn)) : QStringLiteral("out of memory"))};
    PQfinish(conn);
    return nullptr;
  }
  // The pages read the tables of this schema version and later.
  pg_result* version = PQexec(conn, "SELECT max(version) FROM schema_version");
  // A failed query (a missing table, for example) gives 0; a NULL max reads as an empty string,
  // which also gives 0.
  const int found = PQresultStatus(version) == PGRES_TUPLES_OK ? QByteArray(PQgetvalue(version, 0, 0)).toInt() : 0;
  PQclear(version);
  // A server that is older or has no schema is reported as unavailable, and the connection is
  // closed.
  if (found < CentralLink::kSchemaVersion) {
    failure = DbFailure{DbFailure::Kind::kUnavailable,
                        found == 0 ? QStringLiteral("the line's server holds no calibration schema")
                                   : QStringLiteral("the line's server has schema version %1; this view needs %2 "
                                                    "(upgrade the server first)")
                                         .arg(found)
                                         .arg(CentralLink::kSchemaVersion)};
    PQfinish(conn);
    return nullptr;
  }
  return conn;
}

// An idle connection is reused if one exists; otherwise a slot is reserved by raising open_ under
// the lock and the connection is made after the lock is released, so a slow connect blocks no
// other thread and the cap still holds.
pg_conn* LineDb::Acquire(std::optional<DbFailure>& failure) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked again on every wake-up, so spurious or stolen wake-ups simply wait
    // again until the timeout.
    if (!released_.wait_for(lock, kLeaseWait, [this] { return !idle_.empty() || open_ < connections_; })) {
      failure = DbFailure{DbFailure::Kind::kUnavailable,
                          QStringLiteral("all %1 of the view's connections to the line's server are busy").arg(connections_)};
      return nullptr;
    }
    if (!idle_.empty()) {
      // Taken from the back, so the most recently released connection is used first.
      pg_conn* conn = idle_.back();
      idle_.pop_back();
      return conn;
    }
    ++open_;  // this thread makes it, outside the lock
  }
  pg_conn* conn = Connect(failure);
  // A failed connect gives back its reserved slot and wakes one waiter, which may then try to
  // connect itself.
  if (conn == nullptr) {
    const std::lock_guard<std::mutex> lock(mutex_);
    --open_;
    released_.notify_one();
  }
  return conn;
}

// Each successful Acquire needs exactly one Release. Either idle_ grows or open_ falls, so one
// waiter can always proceed.
void LineDb::Release(pg_conn* conn, bool broken) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (broken) {
    PQfinish(conn);
    --open_;
  } else {
    idle_.push_back(conn);
  }
  released_.notify_one();
}

bool LineDb::Broken(pg_conn* conn) { return PQstatus(conn) != CONNECTION_OK; }

// 57014 is PostgreSQL's query_canceled, which statement_timeout raises. Class 08 covers connection
// exceptions and 57P operator intervention, such as a shutdown. Any other code, for example a
// syntax error, counts as refused.
DbFailure LineDb::FailureOf(pg_conn* conn, pg_result* result) {
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const QString sqlstate = state != nullptr ? QString::fromLatin1(state) : QString();
  // Without a result, the connection's own message is used.
  const char* text = result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(conn);
  const QString why = FirstLine(text);
  if (sqlstate == QLatin1String("57014")) {
    return {DbFailure::Kind::kTimeout, QStringLiteral("the line's server ended the query at the view's time limit")};
  }
  // No SQLSTATE: libpq's own failure, the connection lost under the statement.
  if (Broken(conn) || sqlstate.isEmpty() || sqlstate.startsWith(QLatin1String("08")) ||
      sqlstate.startsWith(QLatin1String("57P"))) {
    return {DbFailure::Kind::kUnavailable, QStringLiteral("the line's server cannot be reached: %1").arg(why)};
  }
  return {DbFailure::Kind::kRefused, QStringLiteral("the line's server refused the query (%1): %2").arg(sqlstate, why)};
}

namespace {

// A nullopt parameter becomes a null pointer, which libpq sends as SQL NULL. The pointers borrow
// from parameters, so parameters must outlive the returned vector.
std::vector<const char*> Values(const DbParameters& parameters) {
  std::vector<const char*> values;
  values.reserve(parameters.size());
  for (const auto& p : parameters) values.push_back(p ? p->constData() : nullptr);
  return values;
}

}  // namespace

LineDb::Answer LineDb::Query(const char* sql, const DbParameters& parameters) {
  const std::vector<const char*> values = Values(parameters);
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::optional<DbFailure> failure;
    pg_conn* conn = Acquire(failure);
    if (conn == nullptr) return {std::nullopt, failure};
    // Null types let the server infer each parameter's type; the final 0 asks for text results,
    // which DbRows's parsers assume.
    pg_result* result = PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                     nullptr, 0);
    // COMMAND_OK is accepted too, for statements that return no rows.
    if (PQresultStatus(result) == PGRES_TUPLES_OK || PQresultStatus(result) == PGRES_COMMAND_OK) {
      Release(conn, false);
      return {DbRows(result), std::nullopt};
    }
    DbFailure why = FailureOf(conn, result);
    PQclear(result);
    // A timeout or refusal leaves the connection usable, so it goes back to idle_; only an
    // unreachable server closes it.
    const bool broken = why.kind == DbFailure::Kind::kUnavailable;
    Release(conn, broken);
    // A connection the server dropped (it restarted) is made again once, at once.
    if (broken && attempt == 0) continue;
    // Only the SQL text is logged, never the bound values.
    if (why.kind == DbFailure::Kind::kRefused) qCWarning(lcDb).noquote() << why.message << "in:" << sql;
    return {std::nullopt, why};
  }
  return {std::nullopt, DbFailure{DbFailure::Kind::kUnavailable, QStringLiteral("the line's server cannot be reached")}};
}

// The whole transaction stays on one leased connection and is not retried, because rows already
// passed to `each` cannot be taken back.
std::optional<DbFailure> LineDb::Stream(const char* sql, const DbParameters& parameters, int batch,
                                        const std::function<bool(const DbRows&)>& each) {
  std::optional<DbFailure> failure;
  pg_conn* conn = Acquire(failure);
  if (conn == nullptr) return failure;
  // run stores any error in the shared `failure` and returns nullopt, so the first error ends the
  // sequence.
  auto run = [&](const char* statement, const DbParameters& p) -> std::optional<DbRows> {
    const std::vector<const char*> values = Values(p);
    pg_result* result = PQexecParams(conn, statement, static_cast<int>(values.size()), nullptr, values.data(),
                                     nullptr, nullptr, 0);
    if (PQresultStatus(result) == PGRES_TUPLES_OK || PQresultStatus(result) == PGRES_COMMAND_OK) return DbRows(result);
    failure = FailureOf(conn, result);
    PQclear(result);
    return std::nullopt;
  };
  // The parameters are bound to the DECLARE, so the $n placeholders in sql refer to them.
  const QByteArray declare = QByteArray("DECLARE line_view_rows NO SCROLL CURSOR FOR ") + sql;
  // With batch 500, for example, this reads "FETCH 500 FROM line_view_rows". One fixed cursor name
  // is enough because the connection belongs to this call alone.
  const QByteArray fetch = QByteArray("FETCH ") + QByteArray::number(batch) + " FROM line_view_rows";
  // A cursor without WITH HOLD exists only inside a transaction, so BEGIN must come first.
  bool ok = run("BEGIN READ ONLY", {}) && run(declare.constData(), parameters);
  while (ok) {
    std::optional<DbRows> rows = run(fetch.constData(), {});
    if (!rows) break;
    // An empty batch means the end of the rows; `each` returning false stops early, and the cursor
    // is still closed by the commit below.
    if (rows->rows() == 0 || !each(*rows)) break;
  }
  if (!failure) run("COMMIT", {});
  // After a failure, or a COMMIT that left the session in a transaction, a rollback ensures no
  // connection goes back idle inside a transaction.
  if (failure || PQtransactionStatus(conn) != PQTRANS_IDLE) PQclear(PQexec(conn, "ROLLBACK"));
  // The connection is closed instead of reused if libpq reports it bad or the failure was classed
  // unavailable.
  Release(conn, Broken(conn) || (failure && failure->kind == DbFailure::Kind::kUnavailable));
  if (failure && failure->kind == DbFailure::Kind::kRefused) qCWarning(lcDb).noquote() << failure->message << "in:" << sql;
  return failure;
}

}  // namespace cal::lineview
