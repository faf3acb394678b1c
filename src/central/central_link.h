#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "central/station_status.h"
#include "records/records_queries.h"

struct pg_conn;
struct pg_result;
struct pg_cancel;

namespace cal {

// One connection to the line's central records on a PostgreSQL server (schema/central.sql),
// used from one thread. Every value is bound, never pasted into statement text.
class CentralLink final : public RecordsQueries {
 public:
  static constexpr int kSchemaVersion = 8;

  // Why a CentralDB connection string cannot be used (it does not parse, or it holds a
  // password); empty when it can.
  static QString CheckConnectionString(const QString& conninfo);

  // `station` names this station's rows; `connect_timeout` (seconds) applies unless the
  // connection string sets its own.
  CentralLink(QString conninfo, QString station);
  ~CentralLink() override;
  CentralLink(const CentralLink&) = delete;
  CentralLink& operator=(const CentralLink&) = delete;

  // The readers' settings: a statement that runs longer than `statement_ms` is ended by the
  // server (0: no limit), and a failed connect is not tried again for `pause_seconds`
  // (`now`: monotonic seconds), the same failure told at once meanwhile.
  void set_reader_limits(int statement_ms, double pause_seconds, std::function<double()> now);
  // Asks the server to end the statement running now; from any thread.
  void CancelRunning();

  // Connects unless connected, and checks the schema version. False: error() says why.
  bool Connect();
  void Disconnect();
  bool connected() const { return conn_ != nullptr; }
  // The connection is encrypted (TLS).
  bool encrypted() const;
  const QString& station() const { return station_; }
  // The name the server shows for the connection (pg_stat_activity); the station's name
  // unless set.
  void set_application_name(const QString& name) { application_name_ = name; }
  // libpq keywords that win over the connection string (a reader's read-only session).
  void set_overrides(std::vector<std::pair<QByteArray, QByteArray>> overrides) { overrides_ = std::move(overrides); }

  // What became of an entry sent: applied (or found applied before), failed for the link or
  // the moment (tried again later), refused for itself (it never will be applied as it
  // is), or its id already applied with other contents (the file's id is reused: a
  // restored or copied records file).
  enum class Applied { kApplied, kFailed, kRefused, kReusedId };
  // Applies one outbox entry (Outbox::Entry) in one server transaction, once: an entry the
  // server already has (the file's id, the entry's id and the same contents) adds nothing.
  // `successor_of`: the id the file had before it took this one (recorded with the entry).
  // error() says why when it is not kApplied.
  Applied Apply(const QString& file_id, qint64 entry_id, const QByteArray& payload,
                const QString& successor_of = {});
  // Several entries in one server transaction, each in its own savepoint and applied once by
  // its own key, as Apply does: a refused entry is undone alone and the others are kept. A
  // failure of the link or the moment, or a reused id, undoes them all (every result is that
  // one). One result an entry, in order, with the reason of a refusal.
  struct BatchEntry {
    qint64 id;
    QByteArray payload;
  };
  struct BatchResult {
    Applied applied;
    QString error;
  };
  std::vector<BatchResult> ApplyBatch(const QString& file_id, const std::vector<BatchEntry>& entries,
                                      const QString& successor_of = {});
  // Writes this station's status row (the server stamps its own time on it); false when it
  // could not be written, error() saying why (another station's name is refused).
  bool WriteStatus(const StationStatus& status, const QString& host, const QString& version);
  // The highest entry id the server has applied for a file id (0: none); nothing on a
  // failure.
  std::optional<qint64> HighestEntry(const QString& file_id);
  // Whether a failure's SQLSTATE (empty: libpq failed without one) is one of the link or
  // of the moment, worth trying again, rather than a refusal of what was sent.
  static bool Transient(const QString& sqlstate);

  // Every station's units (RecordsQueries). A serial number saved on several stations is
  // loaded from the one that saved it last.
  const QString& error() const override { return error_; }
  std::optional<QStringList> StoredSerials(const SerialPage& page = {}) override;
  std::optional<std::optional<StoredUnit>> StoredUnitRow(const QString& serial) override;
  std::optional<std::vector<ReportRow>> StoredReportRows(const QString& serial) override;
  std::optional<StoredUnitAndRows> LoadUnit(const QString& serial) override;
  std::optional<QStringList> ClientModels() override;
  std::optional<QStringList> Testers() override;
  std::optional<std::vector<StatisticsRow>> Statistics(const StatisticsFilter& filter) override;
  bool StatisticsPaged() const override { return true; }
  std::optional<StatisticsTotals> StatisticsSummary(const StatisticsFilter& filter) override;

 private:
  struct ResultDeleter {
    void operator()(pg_result* result) const;
  };
  using Result = std::unique_ptr<pg_result, ResultDeleter>;
  // Runs sql with the parameters (nullopt: NULL); nothing on a failure, error() naming `what`.
  std::optional<Result> Run(const char* what, const char* sql,
                            const std::vector<std::optional<QByteArray>>& parameters = {});
  std::optional<QStringList> Texts(const char* what, const char* sql);
  bool Fail(const QString& what);
  bool ConnectNow();

  QString conninfo_;
  QString station_;
  QString application_name_;
  std::vector<std::pair<QByteArray, QByteArray>> overrides_;
  pg_conn* conn_ = nullptr;
  QString error_;
  QString sqlstate_;  // of the last failure; empty when libpq gave none
  int statement_ms_ = 0;
  double connect_pause_ = 0;
  std::function<double()> now_;
  std::optional<double> connect_failed_at_;
  QString connect_failure_;
  std::mutex cancel_mutex_;  // CancelRunning comes from another thread
  pg_cancel* cancel_ = nullptr;
};

}  // namespace cal
