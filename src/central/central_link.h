#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "records/records_queries.h"

struct pg_conn;
struct pg_result;

namespace cal {

// One connection to the line's central records on a PostgreSQL server (schema/central.sql),
// used from one thread. Every value is bound, never pasted into statement text.
class CentralLink final : public RecordsQueries {
 public:
  static constexpr int kSchemaVersion = 1;

  // Why a CentralDB connection string cannot be used (it does not parse, or it holds a
  // password); empty when it can.
  static QString CheckConnectionString(const QString& conninfo);

  // `station` names this station's rows; `connect_timeout` (seconds) applies unless the
  // connection string sets its own.
  CentralLink(QString conninfo, QString station);
  ~CentralLink() override;
  CentralLink(const CentralLink&) = delete;
  CentralLink& operator=(const CentralLink&) = delete;

  // Connects unless connected, and checks the schema version. False: error() says why.
  bool Connect();
  void Disconnect();
  bool connected() const { return conn_ != nullptr; }
  const QString& station() const { return station_; }

  // Applies one outbox entry (Outbox::Entry) in one server transaction, once: an
  // entry the server already has (the file's id and the entry's id) adds nothing. False
  // when it was not committed; error() says why.
  bool Apply(const QString& file_id, qint64 entry_id, const QByteArray& payload);

  // Every station's units (RecordsQueries). A serial number saved on several stations is
  // loaded from the one that saved it last.
  const QString& error() const override { return error_; }
  std::optional<QStringList> StoredSerials() override;
  std::optional<std::optional<StoredUnit>> StoredUnitRow(const QString& serial) override;
  std::optional<std::vector<ReportRow>> StoredReportRows(const QString& serial) override;
  std::optional<QStringList> ClientModels() override;
  std::optional<QStringList> Testers() override;
  std::optional<std::vector<StatisticsRow>> Statistics(const StatisticsFilter& filter) override;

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

  QString conninfo_;
  QString station_;
  pg_conn* conn_ = nullptr;
  QString error_;
};

}  // namespace cal
