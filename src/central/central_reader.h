#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>

#include "base/exchange_guard.h"
#include "central/central_link.h"
#include "records/records_queries.h"

namespace cal {

// The browser's and the statistics' queries on the line's server (RecordsQueries), run on a
// connection and a thread of their own: while one waits (a lock on the server, a slow
// network) the window's events go on, the busy state shows and the operator can cancel it.
// A statement ends at the server after kStatementSeconds, and a server that could not be
// reached is not waited for again for kConnectPauseSeconds.
class CentralReader final : public QObject, public RecordsQueries {
  Q_OBJECT

 public:
  static constexpr int kStatementSeconds = 15;
  static constexpr double kConnectPauseSeconds = 5.0;

  // `waiting` hears when a query starts and ends waiting; `guard` keeps the window's other
  // actions out meanwhile (a query is refused while another action runs).
  CentralReader(QString conninfo, QString station, ExchangeGuard& guard, std::function<void(bool)> waiting,
                int statement_ms = kStatementSeconds * 1000);
  ~CentralReader() override;

  // Ends the query the window waits for: it returns nothing, error() says it was cancelled.
  void Cancel();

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
  struct Waiting;
  // Runs `query` on the link's thread and waits for it with the window's events running.
  template <typename T>
  std::optional<T> Call(std::function<std::optional<T>(CentralLink&)> query);

  ExchangeGuard& guard_;
  std::function<void(bool)> waiting_;
  QThread thread_;
  QObject* worker_ = nullptr;           // lives on thread_
  std::unique_ptr<CentralLink> link_;   // used on thread_ only (but CancelRunning)
  std::shared_ptr<Waiting> current_;    // the call the window waits for
  QString error_;
};

}  // namespace cal
