#include "central/central_link.h"

#include <libpq-fe.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <array>

namespace cal {

namespace {

using Parameters = std::vector<std::optional<QByteArray>>;

QByteArray Utf8(const QString& text) { return text.toUtf8(); }

QString Value(pg_result* result, int row, int column) {
  return PQgetisnull(result, row, column) ? QString() : QString::fromUtf8(PQgetvalue(result, row, column));
}

// The first line of a libpq message: the rest repeats it or names internals.
QString FirstLine(const char* message) {
  return QString::fromUtf8(message).trimmed().section(u'\n', 0, 0);
}

// A stored date as the server takes it: the calendar date, or NULL for anything else.
QJsonValue ServerDate(const QJsonValue& value) {
  const QDate date = QDate::fromString(value.toString().left(10), Qt::ISODate);
  return date.isValid() ? QJsonValue(date.toString(Qt::ISODate)) : QJsonValue(QJsonValue::Null);
}

// A stored number as the server takes it: NULL for anything that is no number.
QJsonValue ServerNumber(const QJsonValue& value) {
  if (value.isDouble()) return value;
  bool ok = false;
  const double number = value.toString().toDouble(&ok);
  return ok ? QJsonValue(number) : QJsonValue(QJsonValue::Null);
}

// The unit row of an entry with its dates and numbers in the server's types.
QJsonObject ServerUnit(QJsonObject unit) {
  for (const char* key : {"DateP31", "DateQA"}) unit[QLatin1String(key)] = ServerDate(unit[QLatin1String(key)]);
  for (const char* key : {"CTimeD", "CTimeV", "CTimeC", "TTime"}) {
    unit[QLatin1String(key)] = ServerNumber(unit[QLatin1String(key)]);
  }
  return unit;
}

// Whether a value holds a NUL character anywhere: PostgreSQL text cannot store one, and the
// server refuses the whole call that carries it.
bool HoldsNul(const QJsonValue& value) {
  if (value.isString()) return value.toString().contains(QChar(0));
  if (value.isArray()) {
    const QJsonArray array = value.toArray();
    return std::any_of(array.begin(), array.end(), [](const QJsonValue& item) { return HoldsNul(item); });
  }
  if (value.isObject()) {
    const QJsonObject object = value.toObject();
    return std::any_of(object.begin(), object.end(), [](const QJsonValue& item) { return HoldsNul(item); });
  }
  return false;
}

// The time a save was made, as the entry carries it (NULL for an entry without one).
std::optional<QByteArray> SavedAt(const QJsonObject& entry) {
  const QString saved_at = entry.value(QStringLiteral("saved_at")).toString();
  if (!QDateTime::fromString(saved_at, Qt::ISODateWithMs).isValid()) return std::nullopt;
  return saved_at.toUtf8();
}

// A float8 as the station keeps it (twelve digits; empty for NULL): the station's own text
// back whatever digits the server prints (extra_float_digits).
QString StationNumber(pg_result* result, int row, int column) {
  const QString text = Value(result, row, column);
  bool ok = false;
  const double n = text.toDouble(&ok);
  return ok ? QString::number(n, 'g', 12) : text;
}

// unit_references' columns in ReferenceRecord::kColumns' order; `number`: a float8.
struct ReferenceColumn {
  const char* name;
  bool number;
};
constexpr std::array<ReferenceColumn, ReferenceRecord::kCount> kReferenceColumns = {{
    {"meter_maker", false},         {"meter_model", false},         {"meter_serial", false},
    {"meter_firmware", false},      {"meter_cal_due", false},       {"shunt_ohms", true},
    {"shunt_uncertainty", true},    {"shunt_id", false},            {"shunt_cal_due", false},
    {"decision_rule", false},       {"meter_certificate", false},   {"shunt_certificate", false},
    {"meter_uncertainty_v", true},  {"meter_uncertainty_c", true},  {"thermal_emf", true},
    {"shunt_drift", true},          {"repeatability_v", true},      {"repeatability_c", true},
    {"report_number", false},       {"procedure", false},           {"budget_version", false},
}};

// The unit a serial number loads: of the stations that saved it, the one with a report
// that saved last (by day, then by the time of the save where it is known).
constexpr const char* kChosenUnit =
    "SELECT u.station, u.sn FROM units u WHERE upper(u.sn) = upper($1) "
    "ORDER BY EXISTS (SELECT 1 FROM report_rows r WHERE r.station = u.station AND r.sn = u.sn) DESC, "
    "u.date_qa DESC NULLS LAST, u.saved_at DESC NULLS LAST, u.station LIMIT 1";

}  // namespace

void CentralLink::ResultDeleter::operator()(pg_result* result) const { PQclear(result); }

QString CentralLink::CheckConnectionString(const QString& conninfo) {
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.toUtf8().constData(), &message);
  if (options == nullptr) {
    const QString why = message != nullptr ? FirstLine(message) : QStringLiteral("out of memory");
    PQfreemem(message);
    return QStringLiteral("CentralDB cannot be read as a connection string (%1)").arg(why);
  }
  bool password = false;
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (qstrcmp(option->keyword, "password") == 0 && option->val != nullptr) password = true;
  }
  PQconninfoFree(options);
  if (password) {
    return QStringLiteral("CentralDB holds a password: keep it in the password file (~/.pgpass or PGPASSFILE), "
                          "never in Calibration.ini");
  }
  return {};
}

CentralLink::CentralLink(QString conninfo, QString station)
    : conninfo_(std::move(conninfo)), station_(std::move(station)) {}

CentralLink::~CentralLink() { Disconnect(); }

void CentralLink::Disconnect() {
  {
    const std::lock_guard<std::mutex> lock(cancel_mutex_);
    if (cancel_ != nullptr) PQfreeCancel(cancel_);
    cancel_ = nullptr;
  }
  if (conn_ != nullptr) PQfinish(conn_);
  conn_ = nullptr;
}

bool CentralLink::encrypted() const { return conn_ != nullptr && PQsslInUse(conn_) == 1; }

void CentralLink::set_reader_limits(int statement_ms, double pause_seconds, std::function<double()> now) {
  statement_ms_ = statement_ms;
  connect_pause_ = pause_seconds;
  now_ = std::move(now);
}

void CentralLink::CancelRunning() {
  const std::lock_guard<std::mutex> lock(cancel_mutex_);
  char message[256];
  if (cancel_ != nullptr) PQcancel(cancel_, message, sizeof message);
}

bool CentralLink::Transient(const QString& sqlstate) {
  // Connection, resources, shutdown, serialization, deadlock, lock wait, cancel.
  static const char* const kTransient[] = {"08", "53", "57P", "40001", "40P01", "55P03", "57014"};
  if (sqlstate.isEmpty()) return true;
  for (const char* prefix : kTransient) {
    if (sqlstate.startsWith(QLatin1String(prefix))) return true;
  }
  return false;
}

bool CentralLink::Fail(const QString& what) {
  error_ = QStringLiteral("%1: %2").arg(what, conn_ != nullptr ? FirstLine(PQerrorMessage(conn_))
                                                               : QStringLiteral("not connected"));
  // A connection that broke is dropped; the next call connects again. After the statement
  // that found its server killed, libpq may still call the connection OK (its write failed,
  // the close is read only at the next call): a failure without the server's SQLSTATE, or one
  // of the link or of a server going down, drops it too, or the first query once the server is
  // back would fail on it.
  const bool link_lost = sqlstate_.isEmpty() || sqlstate_.startsWith(QLatin1String("08")) ||
                         sqlstate_.startsWith(QLatin1String("57P"));
  if (conn_ != nullptr && (link_lost || PQstatus(conn_) != CONNECTION_OK)) Disconnect();
  return false;
}

bool CentralLink::Connect() {
  if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK) return true;
  Disconnect();
  // A server that just failed to answer is not waited for again at every call.
  if (connect_failed_at_ && now_() - *connect_failed_at_ < connect_pause_) {
    error_ = connect_failure_;
    return false;
  }
  if (!ConnectNow()) {
    if (connect_pause_ > 0) connect_failed_at_ = now_();
    connect_failure_ = error_;
    return false;
  }
  connect_failed_at_.reset();
  return true;
}

bool CentralLink::ConnectNow() {
  // The defaults come first and the connection string overrides them; the encoding is ours.
  const QByteArray info = conninfo_.toUtf8();
  const QByteArray name = (application_name_.isEmpty() ? station_ : application_name_).toUtf8();
  std::vector<const char*> keywords = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                                       "keepalives_count", "application_name", "dbname", "client_encoding"};
  std::vector<const char*> values = {"10", "1", "30", "10", "3", name.constData(), info.constData(), "UTF8"};
  for (const auto& [key, value] : overrides_) {
    keywords.push_back(key.constData());
    values.push_back(value.constData());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  conn_ = PQconnectdbParams(keywords.data(), values.data(), 1);
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
    error_ = conn_ != nullptr ? FirstLine(PQerrorMessage(conn_)) : QStringLiteral("out of memory");
    Disconnect();
    return false;
  }
  std::optional<Result> version = Run("Reading the schema version", "SELECT max(version) FROM schema_version");
  if (!version) {
    error_ = QStringLiteral("the server has no calibration schema (schema/central.sql): %1").arg(error_);
    Disconnect();
    return false;
  }
  const int found = Value(version->get(), 0, 0).toInt();
  QString why;
  if (found < kSchemaVersion) {
    QStringList scripts;
    for (int v = std::max(found, 1) + 1; v <= kSchemaVersion; ++v) scripts << QStringLiteral("schema/upgrade-%1.sql").arg(v);
    why = QStringLiteral("the server's schema version %1 is older than this station's (%2): upgrade it with %3%4")
              .arg(found)
              .arg(kSchemaVersion)
              .arg(scripts.join(QStringLiteral(", then ")), scripts.size() > 1 ? QStringLiteral(", in this order") : QString());
  } else if (found > kSchemaVersion) {
    // A newer schema that only added (tables, columns, indexes) still serves this station.
    std::optional<Result> from = Run("Reading the schema version",
                                     "SELECT stations_from FROM schema_version WHERE version = $1",
                                     {QByteArray::number(found)});
    const int stations_from = from && PQntuples(from->get()) > 0 ? Value(from->get(), 0, 0).toInt() : found;
    if (stations_from > kSchemaVersion) {
      why = QStringLiteral("the server's schema version %1 needs a newer station (version %2 or later; this one "
                           "is %3)").arg(found).arg(stations_from).arg(kSchemaVersion);
    }
  }
  if (!why.isEmpty()) {
    error_ = why;
    Disconnect();
    return false;
  }
  if (statement_ms_ > 0 &&
      !Run("Setting the statement time limit", "SELECT set_config('statement_timeout', $1, false)",
           {QByteArray::number(statement_ms_)})) {
    Disconnect();
    return false;
  }
  const std::lock_guard<std::mutex> lock(cancel_mutex_);
  cancel_ = PQgetCancel(conn_);
  return true;
}

std::optional<CentralLink::Result> CentralLink::Run(const char* what, const char* sql, const Parameters& parameters) {
  sqlstate_.clear();
  if (conn_ == nullptr && !Connect()) return std::nullopt;
  std::vector<const char*> values;
  for (const auto& parameter : parameters) values.push_back(parameter ? parameter->constData() : nullptr);
  Result result(PQexecParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                             nullptr, 0));
  const ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
    sqlstate_ = state != nullptr ? QString::fromLatin1(state) : QString();
    Fail(QLatin1String(what));
    return std::nullopt;
  }
  return result;
}

CentralLink::Applied CentralLink::Apply(const QString& file_id, qint64 entry_id, const QByteArray& payload,
                                        const QString& successor_of) {
  const std::vector<BatchResult> results = ApplyBatch(file_id, {{entry_id, payload}}, successor_of);
  error_ = results.front().error;
  return results.front().applied;
}

std::vector<CentralLink::BatchResult> CentralLink::ApplyBatch(const QString& file_id,
                                                              const std::vector<BatchEntry>& entries,
                                                              const QString& successor_of) {
  // A failure of the link or the moment, or a reused id, undoes the whole batch: every entry
  // stays in the outbox and is sent again.
  auto all = [&](Applied applied) {
    if (conn_ != nullptr) PQclear(PQexec(conn_, "ROLLBACK"));
    return std::vector<BatchResult>(entries.size(), BatchResult{applied, error_});
  };
  // The server applies the whole batch in one call, each entry in a subtransaction of its
  // own, and once by its key; the digest tells a retry from another entry under a reused id.
  std::vector<BatchResult> results(entries.size(), BatchResult{Applied::kApplied, {}});
  std::vector<size_t> sent;  // where the server's answers go in `results`
  QJsonArray batch;
  for (size_t i = 0; i < entries.size(); ++i) {
    const BatchEntry& entry = entries[i];
    QJsonObject server = QJsonDocument::fromJson(entry.payload).object();  // unreadable: no kind, refused
    if (HoldsNul(server)) {
      results[i] = {Applied::kRefused, QStringLiteral("outbox entry %1 holds a NUL character, which the central "
                                                      "server cannot store in text")
                                           .arg(entry.id)};
      continue;
    }
    if (server.contains(QStringLiteral("unit"))) {
      server[QStringLiteral("unit")] = ServerUnit(server.value(QStringLiteral("unit")).toObject());
    }
    if (!SavedAt(server)) server.remove(QStringLiteral("saved_at"));
    sent.push_back(i);
    batch.append(QJsonObject{
        {QStringLiteral("id"), entry.id},
        {QStringLiteral("digest"),
         QString::fromLatin1(QCryptographicHash::hash(entry.payload, QCryptographicHash::Sha256).toHex())},
        {QStringLiteral("entry"), server}});
  }
  if (!Connect() || !Run("Sending the records", "BEGIN")) return all(Applied::kFailed);
  std::optional<Result> applied =
      Run("Sending the records", "SELECT r_outcome, r_state, r_message FROM apply_entries($1, $2, $3, $4)",
          {Utf8(file_id), Utf8(station_), Utf8(successor_of), QJsonDocument(batch).toJson(QJsonDocument::Compact)});
  if (!applied) return all(Applied::kFailed);
  const size_t answered = static_cast<size_t>(PQntuples(applied->get()));
  for (size_t row = 0; row < answered && row < sent.size(); ++row) {
    const int at = static_cast<int>(row);
    const QString outcome = Value(applied->get(), at, 0);
    const QString state = Value(applied->get(), at, 1);
    const QString message = Value(applied->get(), at, 2);
    error_ = state.isEmpty() ? message : QStringLiteral("Sending the records: %1").arg(message);
    if (outcome == u"reused") {
      return all(Applied::kReusedId);
    } else if (outcome != u"applied" && (outcome != u"refused" || (!state.isEmpty() && Transient(state)))) {
      return all(Applied::kFailed);  // the station's name held by another file, or the moment
    }
    results[sent[row]] = outcome == u"applied" ? BatchResult{Applied::kApplied, {}} : BatchResult{Applied::kRefused, error_};
  }
  if (answered != sent.size()) {
    error_ = QStringLiteral("Sending the records: the server answered %1 of %2 entries").arg(answered).arg(sent.size());
    return all(Applied::kFailed);
  }
  if (!Run("Sending the records", "COMMIT")) return all(Applied::kFailed);
  return results;
}

bool CentralLink::WriteStatus(const StationStatus& status, const QString& host, const QString& version) {
  auto text = [](const QString& value) { return value.isEmpty() ? std::nullopt : std::optional(Utf8(value)); };
  const std::optional<Result> written = Run(
      "Sending the station's state",
      "INSERT INTO station_status (station, host, version, state, detail, serial, stage, progress, last_unit, "
      "last_verdict, backlog, parked, refs, records, station_time, updated_at) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, now(), now()) "
      "ON CONFLICT (station) DO UPDATE SET host = EXCLUDED.host, version = EXCLUDED.version, state = EXCLUDED.state, "
      "detail = EXCLUDED.detail, serial = EXCLUDED.serial, stage = EXCLUDED.stage, progress = EXCLUDED.progress, "
      "last_unit = EXCLUDED.last_unit, last_verdict = EXCLUDED.last_verdict, backlog = EXCLUDED.backlog, "
      "parked = EXCLUDED.parked, refs = EXCLUDED.refs, records = EXCLUDED.records, "
      "station_time = EXCLUDED.station_time, updated_at = now()",
      {Utf8(station_), text(host), text(version), Utf8(status.state), text(status.detail), text(status.serial),
       status.stage > 0 ? std::optional(QByteArray::number(status.stage)) : std::nullopt,
       status.progress ? std::optional(QByteArray::number(*status.progress, 'g', 4)) : std::nullopt,
       text(status.last_unit), text(status.last_verdict), QByteArray::number(status.backlog),
       QByteArray::number(status.parked), status.references.isEmpty() ? std::nullopt : std::optional(status.references),
       text(status.records)});
  return written.has_value();
}

std::optional<qint64> CentralLink::HighestEntry(const QString& file_id) {
  std::optional<Result> result = Run("Reading the entries applied", "SELECT coalesce(max(entry_id), 0) FROM applied_entries "
                                     "WHERE file_id = $1", {Utf8(file_id)});
  if (!result) return std::nullopt;
  return Value(result->get(), 0, 0).toLongLong();
}

std::optional<QStringList> CentralLink::Texts(const char* what, const char* sql) {
  std::optional<Result> result = Run(what, sql);
  if (!result) return std::nullopt;
  QStringList texts;
  for (int row = 0; row < PQntuples(result->get()); ++row) texts << Value(result->get(), row, 0);
  return texts;
}

std::optional<QStringList> CentralLink::StoredSerials(const SerialPage& page) {
  // A walk of the upper(sn) index from the page's start, stopped after `fetch` units (a
  // LIMIT of NULL is none); the report look-up is a subquery with a LIMIT of its own, asked
  // unit by unit along the index and never turned into a join over every report row. The
  // list's order within one upper(sn) (spellings, the same number at several stations) is
  // made here: a page asks for more until it has its numbers past `after`, each once.
  // Keys in the server's order as they come; the spellings of one key in text order.
  const QString after_key = page.after.toUpper();
  for (int fetch = page.limit > 0 ? 2 * page.limit + 16 : 0;; fetch *= 2) {
    std::optional<Result> result =
        Run("Listing the stored units",
            "SELECT upper(u.sn), u.sn FROM units u WHERE upper(u.sn) >= upper($1) "
            "AND strpos(upper(u.sn), upper($2)) > 0 "
            "AND (SELECT true FROM report_rows r WHERE r.station = u.station AND r.sn = u.sn LIMIT 1) "
            "ORDER BY upper(u.sn) LIMIT $3",
            {Utf8(page.after), Utf8(page.contains),
             fetch > 0 ? std::optional<QByteArray>(QByteArray::number(fetch)) : std::nullopt});
    if (!result) return std::nullopt;
    const int rows = PQntuples(result->get());
    // The last key's spellings may go on past what was fetched: it counts only when all came.
    const bool all_came = fetch == 0 || rows < fetch;
    QStringList serials;
    QStringList group;  // the spellings of the key at hand
    auto close_group = [&] {
      group.sort();
      group.removeDuplicates();
      serials += group;
      group.clear();
    };
    QString key;
    for (int row = 0; row < rows; ++row) {
      const QString next_key = Value(result->get(), row, 0);
      const QString sn = Value(result->get(), row, 1);
      if (next_key != key) {
        close_group();
        key = next_key;
        if (page.limit > 0 && serials.size() >= page.limit) break;
      }
      if (key != after_key || sn > page.after) group << sn;
    }
    if (all_came) close_group();
    if (all_came || (page.limit > 0 && serials.size() >= page.limit)) {
      if (page.limit > 0 && serials.size() > page.limit) serials.erase(serials.begin() + page.limit, serials.end());
      return serials;
    }
  }
}

std::optional<std::optional<RecordsQueries::StoredUnit>> CentralLink::StoredUnitRow(const QString& serial) {
  std::string references;
  for (const ReferenceColumn& column : kReferenceColumns) references += std::string(", f.") + column.name;
  const std::string sql = std::string(
                              "SELECT u.sn, model_clt, max_v, max_c, t_equipment, ambient_temp, test_by_qa, pass, "
                              "date_qa, u.station, a.sn IS NOT NULL, a.voltage_pass, a.current_pass, a.voltage_note, "
                              "a.current_note, f.sn IS NOT NULL") +
                          references + " FROM units u JOIN (" + kChosenUnit +
                          ") c ON c.station = u.station AND c.sn = u.sn "
                          "LEFT JOIN unit_references f ON f.station = u.station AND f.sn = u.sn "
                          "LEFT JOIN as_found a ON a.station = u.station AND a.sn = u.sn";
  std::optional<Result> result = Run("Loading the unit", sql.c_str(), {Utf8(serial)});
  if (!result) return std::nullopt;
  std::optional<StoredUnit> unit;
  if (PQntuples(result->get()) == 0) return unit;
  pg_result* r = result->get();
  unit.emplace();
  QString* texts[] = {&unit->serial, &unit->client_model, &unit->max_volts, &unit->max_amps,
                      &unit->equipment, &unit->ambient, &unit->tester_qa};
  for (int i = 0; i < 7; ++i) *texts[i] = Value(r, 0, i);
  unit->pass = Value(r, 0, 7).toDouble() == -1.0;
  unit->date_qa = QDate::fromString(Value(r, 0, 8), Qt::ISODate);
  unit->station = Value(r, 0, 9);
  // The rest is read by the unit's key: the unit chosen above, whatever is saved meanwhile.
  const Parameters key = {Utf8(unit->station), Utf8(unit->serial)};
  if (Value(r, 0, 10) == u"t") {
    auto pass = [&](int column) {
      const QString v = Value(r, 0, column);
      return v.isEmpty() ? std::nullopt : std::optional(v == u"t");
    };
    unit->extras.as_found = AsFoundReport{pass(11), pass(12), {}, {Value(r, 0, 13), Value(r, 0, 14)}};
    std::optional<Result> rows = Run("Loading the unit's results as found",
                                     "SELECT step, sv, dv, ov, sc, dc, oc FROM as_found_rows "
                                     "WHERE station = $1 AND sn = $2 ORDER BY ord",
                                     key);
    if (!rows) return std::nullopt;
    for (int i = 0; i < PQntuples(rows->get()); ++i) {
      unit->extras.as_found->rows.push_back({Value(rows->get(), i, 0), Value(rows->get(), i, 1), Value(rows->get(), i, 2),
                                             Value(rows->get(), i, 3), Value(rows->get(), i, 4), Value(rows->get(), i, 5),
                                             Value(rows->get(), i, 6)});
    }
  }
  if (Value(r, 0, 15) == u"t") {
    std::array<QString, ReferenceRecord::kCount> texts;
    for (int i = 0; i < ReferenceRecord::kCount; ++i) {
      texts[i] = kReferenceColumns[i].number ? StationNumber(r, 0, 16 + i) : Value(r, 0, 16 + i);
    }
    unit->extras.references = ReferenceRecord::FromTexts(texts);
  }
  std::optional<Result> figures = Run("Loading the unit's figures",
                                      "SELECT point_table, step, u, tur, zone, guard FROM point_figures "
                                      "WHERE station = $1 AND sn = $2 ORDER BY ord",
                                      key);
  if (!figures) return std::nullopt;
  pg_result* f = figures->get();
  for (int i = 0; i < PQntuples(f); ++i) {
    // (float8's text is exact: the very U the station judged with, never rounded here.)
    auto number = [&](int column) {
      bool ok = false;
      const double n = Value(f, i, column).toDouble(&ok);
      return ok ? std::optional(n) : std::nullopt;
    };
    unit->extras.figures.push_back({Value(f, i, 0), Value(f, i, 1), number(2), number(3), number(4), Value(f, i, 5)});
  }
  return unit;
}

std::optional<std::vector<RecordsQueries::ReportRow>> CentralLink::StoredReportRows(const QString& serial) {
  // Steps in numeric order as the station's own file sorts them ("2" before "10").
  const std::string sql =
      std::string("SELECT step, sv, dv, ov, sc, dc, oc FROM report_rows r JOIN (") + kChosenUnit +
      ") c ON c.station = r.station AND c.sn = r.sn "
      "ORDER BY CASE WHEN step ~ '^ *[0-9]+([.][0-9]*)? *$' THEN trim(step)::numeric ELSE 0 END, step, ord";
  std::optional<Result> result = Run("Loading the unit's report rows", sql.c_str(), {Utf8(serial)});
  if (!result) return std::nullopt;
  std::vector<ReportRow> rows;
  pg_result* r = result->get();
  for (int i = 0; i < PQntuples(r); ++i) {
    rows.push_back({Value(r, i, 0), Value(r, i, 1), Value(r, i, 2), Value(r, i, 3), Value(r, i, 4),
                    Value(r, i, 5), Value(r, i, 6)});
  }
  return rows;
}

std::optional<RecordsQueries::StoredUnitAndRows> CentralLink::LoadUnit(const QString& serial) {
  // One snapshot: the unit chosen is the same for its row and its points, and they are as
  // they stood together, whatever another station saves meanwhile.
  if (!Run("Loading the unit", "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")) return std::nullopt;
  std::optional<StoredUnitAndRows> unit = RecordsQueries::LoadUnit(serial);
  if (!unit || !Run("Loading the unit", "COMMIT")) {
    if (conn_ != nullptr) PQclear(PQexec(conn_, "ROLLBACK"));
    return std::nullopt;
  }
  return unit;
}

std::optional<QStringList> CentralLink::ClientModels() {
  return Texts("Listing the client models",
               "SELECT DISTINCT model_clt FROM units WHERE model_clt IS NOT NULL ORDER BY model_clt");
}

std::optional<QStringList> CentralLink::Testers() {
  return Texts("Listing the testers",
               "SELECT DISTINCT test_by_p31 FROM units WHERE test_by_p31 IS NOT NULL ORDER BY test_by_p31");
}

namespace {

std::optional<QByteArray> DateParameter(const QDate& d) {
  return d.isValid() ? std::optional(Utf8(d.toString(Qt::ISODate))) : std::nullopt;
}

std::optional<QByteArray> TextParameter(const std::optional<QString>& t) {
  return t ? std::optional(Utf8(*t)) : std::nullopt;
}

// The filter's units: $1 to $4 are the dates, the model and the tester.
constexpr const char* kStatisticsWhere =
    "WHERE date_p31 >= coalesce($1::date, '-infinity') AND date_p31 <= coalesce($2::date, 'infinity') "
    "AND ($3::text IS NULL OR model_clt = $3) AND ($4::text IS NULL OR test_by_p31 = $4) ";

// Pass read as a number is non-zero ("-1" true; "0", NULL and what is no number false); the
// station's two words first, without a pattern match for each of millions of units.
constexpr const char* kPassed =
    "(CASE pass WHEN '-1' THEN true WHEN '0' THEN false ELSE CASE WHEN pass ~ "
    "'^\\s*[-+]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?\\s*$' THEN pass::float8 <> 0 ELSE false END END)";

}  // namespace

std::optional<std::vector<RecordsQueries::StatisticsRow>> CentralLink::Statistics(const StatisticsFilter& filter) {
  // In the list's order, from after the page before (date, serial number, station), up to
  // its limit (a LIMIT of NULL is none).
  const std::string sql =
      std::string("SELECT u.sn, date_p31, test_by_p31, c_time_d + c_time_v + c_time_c, pass, coalesce(t_time, 0), "
                  "u.station, CASE WHEN a.voltage_pass IS NULL AND a.current_pass IS NULL THEN NULL "
                  "ELSE coalesce(a.voltage_pass, true) AND coalesce(a.current_pass, true) END "
                  "FROM units u LEFT JOIN as_found a ON a.station = u.station AND a.sn = u.sn ") +
      kStatisticsWhere +
      "AND ($5::date IS NULL OR (date_p31, u.sn, u.station) > ($5::date, $6::text, $7::text)) "
      "ORDER BY date_p31, u.sn, u.station LIMIT $8";
  const std::optional<StatisticsRow>& after = filter.after;
  std::optional<Result> result = Run(
      "Reading the statistics", sql.c_str(),
      {DateParameter(filter.from), DateParameter(filter.to), TextParameter(filter.client_model),
       TextParameter(filter.tester), after ? DateParameter(after->date) : std::nullopt,
       after ? std::optional(Utf8(after->serial)) : std::nullopt, after ? std::optional(Utf8(after->station)) : std::nullopt,
       filter.limit > 0 ? std::optional(QByteArray::number(filter.limit)) : std::nullopt});
  if (!result) return std::nullopt;
  std::vector<StatisticsRow> rows;
  pg_result* r = result->get();
  for (int i = 0; i < PQntuples(r); ++i) {
    StatisticsRow& row = rows.emplace_back();
    row.serial = Value(r, i, 0);
    row.date = QDate::fromString(Value(r, i, 1), Qt::ISODate);
    row.tester = Value(r, i, 2);
    if (!PQgetisnull(r, i, 3)) row.minutes = Value(r, i, 3).toDouble();
    row.pass = Value(r, i, 4).trimmed().toDouble() != 0.0;
    row.times = Value(r, i, 5).toInt();
    row.station = Value(r, i, 6);
    if (!PQgetisnull(r, i, 7)) row.as_found = Value(r, i, 7) == u"t";
  }
  return rows;
}

std::optional<RecordsQueries::StatisticsTotals> CentralLink::StatisticsSummary(const StatisticsFilter& filter) {
  // Each time as the list shows it: the single-precision sum to one decimal, half up (times
  // are never negative), in floating point: decimal arithmetic on millions of units would
  // take seconds.
  const std::string sql =
      std::string("SELECT count(*), coalesce(sum(m), 0), coalesce(max(coalesce(m, 0)), 0), min(m), "
                  "count(*) FILTER (WHERE passed) FROM (SELECT floor((c_time_d + c_time_v + c_time_c)::real::float8 "
                  "* 10 + 0.5) / 10 AS m, ") +
      kPassed + " AS passed FROM units " + kStatisticsWhere + ") s";
  std::optional<Result> result =
      Run("Reading the statistics", sql.c_str(),
          {DateParameter(filter.from), DateParameter(filter.to), TextParameter(filter.client_model), TextParameter(filter.tester)});
  if (!result) return std::nullopt;
  pg_result* r = result->get();
  StatisticsTotals totals;
  totals.units = Value(r, 0, 0).toLongLong();
  totals.sum = Value(r, 0, 1).toDouble();
  totals.max = Value(r, 0, 2).toDouble();
  if (!PQgetisnull(r, 0, 3)) totals.min = Value(r, 0, 3).toDouble();
  totals.passed = Value(r, 0, 4).toLongLong();
  return totals;
}

}  // namespace cal
