/*
 * Runs the window's RecordsQueries calls on a CentralLink served by a worker thread, while the
 * window's thread spins a local event loop until the answer returns or the operator cancels. Call
 * takes the ExchangeGuard, posts the query to the worker object, and the worker posts completion
 * back to this object's thread, which quits the loop. The Waiting record and the answer are
 * shared, so whichever thread lets go last frees them.
 */
#include "central/central_reader.h"

#include <QElapsedTimer>
#include <QEventLoop>

namespace cal {

// One call the window waits for; the link's thread fills it in and the window's thread reads it.
// The event loop stays on the window's stack: the link's thread may be the last to let go of
// this, and a QObject must not end on a thread not its own.
struct CentralReader::Waiting {
  QEventLoop* loop = nullptr;  // while the window waits
  bool done = false;
  bool cancelled = false;
};

CentralReader::CentralReader(QString conninfo, QString station, ExchangeGuard& guard,
                             std::function<void(bool)> waiting, int statement_ms)
    : guard_(guard),
      waiting_(std::move(waiting)),
      link_(std::make_unique<CentralLink>(std::move(conninfo), std::move(station))) {
  // Shared with the lambda so the clock lives as long as the link keeps it; elapsed milliseconds
  // over 1000 give seconds, e.g. 2500 ms gives 2.5.
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  link_->set_reader_limits(statement_ms, kConnectPauseSeconds,
                           [clock] { return static_cast<double>(clock->elapsed()) / 1000.0; });
  worker_ = new QObject;
  worker_->moveToThread(&thread_);
  // The worker is deleted on its own thread once the thread's loop ends.
  connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
  thread_.start();
}

CentralReader::~CentralReader() {
  // Ending a running statement first lets the worker return, so wait() does not sit out the
  // statement limit.
  link_->CancelRunning();
  thread_.quit();
  thread_.wait();
}

void CentralReader::Cancel() {
  if (!current_) return;
  current_->cancelled = true;
  // The worker still finishes the query; its answer is ignored because cancelled is set.
  link_->CancelRunning();
  if (current_->loop != nullptr) current_->loop->quit();
}

template <typename T>
std::optional<T> CentralReader::Call(std::function<std::optional<T>(CentralLink&)> query) {
  std::optional<T> result;
  // The guard refuses while another action runs, leaving ran false and result empty.
  const bool ran = guard_.Run(ExchangeGuard::Kind::kExchange, [&] {
    auto call = std::make_shared<Waiting>();
    auto answer = std::make_shared<std::pair<std::optional<T>, QString>>();
    current_ = call;
    waiting_(true);
    CentralLink* link = link_.get();
    // Runs on the worker thread; the link is touched only there.
    QMetaObject::invokeMethod(worker_, [this, call, answer, link, query] {
      answer->first = query(*link);
      answer->second = link->error();
      // Back on the window's thread; a call given up meanwhile is dropped there.
      QMetaObject::invokeMethod(this, [call] {
        call->done = true;
        if (call->loop != nullptr) call->loop->quit();
      }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
    QEventLoop loop;
    call->loop = &loop;
    // Skips the loop when the answer or a cancel already arrived.
    if (!call->done && !call->cancelled) loop.exec();
    call->loop = nullptr;
    // Cleared so a later Cancel finds nothing to end.
    current_.reset();
    waiting_(false);
    // A cancelled call returns nothing even if its answer had already come.
    if (call->cancelled) {
      error_ = QStringLiteral("cancelled by the operator");
    } else {
      result = std::move(answer->first);
      error_ = answer->second;
    }
  });
  if (!ran) error_ = QStringLiteral("another action runs; try again once it has ended");
  return result;
}

std::optional<QStringList> CentralReader::StoredSerials(const SerialPage& page) {
  return Call<QStringList>([page](CentralLink& link) { return link.StoredSerials(page); });
}

std::optional<std::optional<RecordsQueries::StoredUnit>> CentralReader::StoredUnitRow(const QString& serial) {
  return Call<std::optional<StoredUnit>>([serial](CentralLink& link) { return link.StoredUnitRow(serial); });
}

std::optional<std::vector<RecordsQueries::ReportRow>> CentralReader::StoredReportRows(const QString& serial) {
  return Call<std::vector<ReportRow>>([serial](CentralLink& link) { return link.StoredReportRows(serial); });
}

std::optional<RecordsQueries::StoredUnitAndRows> CentralReader::LoadUnit(const QString& serial) {
  return Call<StoredUnitAndRows>([serial](CentralLink& link) { return link.LoadUnit(serial); });
}

std::optional<QStringList> CentralReader::ClientModels() {
  return Call<QStringList>([](CentralLink& link) { return link.ClientModels(); });
}

std::optional<QStringList> CentralReader::Testers() {
  return Call<QStringList>([](CentralLink& link) { return link.Testers(); });
}

std::optional<std::vector<RecordsQueries::StatisticsRow>> CentralReader::Statistics(const StatisticsFilter& filter) {
  return Call<std::vector<StatisticsRow>>([filter](CentralLink& link) { return link.Statistics(filter); });
}

std::optional<RecordsQueries::StatisticsTotals> CentralReader::StatisticsSummary(const StatisticsFilter& filter) {
  return Call<StatisticsTotals>([filter](CentralLink& link) { return link.StatisticsSummary(filter); });
}

}  // namespace cal
