#include "central/station_heartbeat.h"

#include <QElapsedTimer>

#include "base/logging.h"
#include "central/central_link.h"

namespace cal {

StationHeartbeat::StationHeartbeat(QString conninfo, QString station, QString host, QString version, int spacing_ms,
                                   int keepalive_ms)
    : link_(std::make_unique<CentralLink>(std::move(conninfo), std::move(station))),
      host_(std::move(host)),
      version_(std::move(version)) {
  // A beat is worth little after a few seconds: the statement gets as long, and a server
  // that did not answer is not connected to again until the pause has passed.
  link_->set_application_name(link_->station() + QStringLiteral(" (status)"));
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  link_->set_reader_limits(5000, 5.0, [clock] { return static_cast<double>(clock->elapsed()) / 1000.0; });
  worker_ = new QObject;
  worker_->moveToThread(&thread_);
  connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
  thread_.start();
  spacing_.setSingleShot(true);
  spacing_.setInterval(spacing_ms);
  connect(&spacing_, &QTimer::timeout, this, [this] {
    if (pending_ && !in_flight_) SendNow();
  });
  keepalive_.setInterval(keepalive_ms);
  connect(&keepalive_, &QTimer::timeout, this, [this] {
    if (!in_flight_) SendNow();
  });
}

StationHeartbeat::~StationHeartbeat() {
  link_->CancelRunning();
  thread_.quit();
  thread_.wait();
}

void StationHeartbeat::Update(const StationStatus& status) {
  if (closed_) return;
  latest_ = status;
  // Compared with what was last handed over, not what landed: a state back to the one sent
  // while another is under way must follow that one.
  if (handed_ == status) {
    pending_ = false;
    return;
  }
  if (in_flight_ || spacing_.isActive()) {
    pending_ = true;
    return;
  }
  SendNow();
}

void StationHeartbeat::SendNow() {
  in_flight_ = true;
  pending_ = false;
  spacing_.start();
  keepalive_.start();
  const StationStatus status = latest_;
  handed_ = status;
  QMetaObject::invokeMethod(worker_, [this, status] {
    const bool written = link_->WriteStatus(status, host_, version_);
    const QString why = written ? QString() : link_->error();
    QMetaObject::invokeMethod(this, [this, status, written, why] {
      in_flight_ = false;
      if (written) {
        ++sent_;
        last_failure_.clear();
      } else {
        ++dropped_;
        if (handed_ == status) handed_.reset();  // the next change sends it again
        if (why != last_failure_) qCWarning(lcRecords) << "station status not sent:" << why;
        last_failure_ = why;
      }
      emit Answered(written);
      if (pending_ && !spacing_.isActive()) SendNow();
    }, Qt::QueuedConnection);
  }, Qt::QueuedConnection);
}

void StationHeartbeat::Close() {
  if (closed_) return;
  closed_ = true;
  spacing_.stop();
  keepalive_.stop();
  // A server that failed the last beat would hold the exit for its connect time limit.
  if (sent_ == 0 || !last_failure_.isEmpty()) return;
  StationStatus status = latest_;
  status.state = QStringLiteral("closed");
  status.detail.clear();
  status.stage = 0;
  status.progress.reset();
  bool written = false;
  QMetaObject::invokeMethod(worker_, [&] { written = link_->WriteStatus(status, host_, version_); },
                            Qt::BlockingQueuedConnection);
  if (written) ++sent_;
}

}  // namespace cal
