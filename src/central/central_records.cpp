#include "central/central_records.h"

#include <algorithm>
#include <memory>

#include "base/logging.h"
#include "central/central_link.h"

namespace cal {

namespace {

// Lives on the sender's thread: applies the entries it is handed, one at a time.
class CentralSender : public QObject {
  Q_OBJECT

 public:
  CentralSender(QString conninfo, QString station) : link_(std::move(conninfo), std::move(station)) {}

  void Send(qint64 id, const QByteArray& payload, const QString& file_id, const QString& successor_of,
            qint64 counter) {
    // Once a connection: a file whose counter is behind what the server applied for its id
    // was restored or copied, and its next ids are ones the server has seen.
    if (checked_file_id_ != file_id) {
      const std::optional<qint64> highest = link_.HighestEntry(file_id);
      if (!highest) {
        emit Failed(link_.error());
        return;
      }
      if (*highest > counter) {
        emit FileIdReused(file_id);
        return;
      }
      checked_file_id_ = file_id;
    }
    switch (link_.Apply(file_id, id, payload, successor_of)) {
      case CentralLink::Applied::kApplied:
        emit Sent(id, link_.encrypted());
        return;
      case CentralLink::Applied::kFailed:
        checked_file_id_.clear();  // checked again after the link is back
        emit Failed(link_.error());
        return;
      case CentralLink::Applied::kRefused:
        emit Refused(id, link_.error());
        return;
      case CentralLink::Applied::kReusedId:
        emit FileIdReused(file_id);
        return;
    }
  }
  void Probe() {
    if (link_.Connect()) {
      emit Sent(0, link_.encrypted());
    } else {
      emit Failed(link_.error());
    }
  }

 signals:
  void Sent(qint64 id, bool encrypted);
  void Failed(const QString& why);
  void Refused(qint64 id, const QString& why);
  void FileIdReused(const QString& file_id);

 private:
  CentralLink link_;
  QString checked_file_id_;
};

}  // namespace

CentralRecords::CentralRecords(Outbox& outbox, QString conninfo, QString station,
                               std::function<QDateTime()> now)
    : outbox_(outbox), now_(std::move(now)), conninfo_(std::move(conninfo)), station_(std::move(station)) {
  retry_.setSingleShot(true);
  connect(&retry_, &QTimer::timeout, this, &CentralRecords::Kick);
}

CentralRecords::~CentralRecords() {
  // An entry in flight stays in the outbox unless its acknowledgement arrived: the next
  // start sends it again, and the server keeps one copy.
  outbox_.set_on_queued({});
  thread_.quit();
  thread_.wait();
}

bool CentralRecords::Start() {
  if (!outbox_.Enable()) {
    error_ = outbox_.error();
    return false;
  }
  // What the server refused at an earlier run is tried once more (it may accept it now).
  if (outbox_.RetryParked() < 0) qCWarning(lcRecords).noquote() << "refused entries stay aside:" << outbox_.error();
  auto* sender = new CentralSender(conninfo_, station_);
  sender->moveToThread(&thread_);
  connect(&thread_, &QThread::finished, sender, &QObject::deleteLater);
  connect(this, &CentralRecords::SendRequested, sender, &CentralSender::Send);
  connect(this, &CentralRecords::ProbeRequested, sender, &CentralSender::Probe);
  connect(sender, &CentralSender::Sent, this, &CentralRecords::OnSent);
  connect(sender, &CentralSender::Failed, this, &CentralRecords::OnFailed);
  connect(sender, &CentralSender::Refused, this, &CentralRecords::OnRefused);
  connect(sender, &CentralSender::FileIdReused, this, &CentralRecords::OnFileIdReused);
  thread_.start();
  started_ = true;
  // Counted at once; sent after the save's commit, never inside it.
  outbox_.set_on_queued([this] {
    Count();
    QMetaObject::invokeMethod(this, &CentralRecords::Kick, Qt::QueuedConnection);
  });
  Kick();
  return true;
}

void CentralRecords::Count() {
  waiting_ = outbox_.Count();
  count_failure_ = waiting_ < 0 ? outbox_.error() : QString();
  waiting_ = std::max(waiting_, 0);
  refused_ = std::max(outbox_.ParkedCount(), 0);
  emit StatusChanged();
}

void CentralRecords::Kick() {
  if (!started_ || in_flight_ || retry_.isActive()) {
    if (started_) Count();
    return;
  }
  const auto next = outbox_.Next();
  if (!next) {
    OnFailed(outbox_.error());
    return;
  }
  Count();
  if (!*next && probed_) return;
  in_flight_ = true;
  if (*next) {
    emit SendRequested((*next)->id, (*next)->payload, outbox_.file_id(), outbox_.successor_of(), outbox_.Counter());
  } else {
    emit ProbeRequested();
  }
}

void CentralRecords::RetryNow() {
  retry_.stop();
  Kick();
}

void CentralRecords::OnSent(qint64 id, bool encrypted) {
  in_flight_ = false;
  probed_ = true;
  encrypted_ = encrypted;
  if (id != 0 && !outbox_.Remove(id)) {
    // Sent again later: the server recognises it and keeps its one copy.
    OnFailed(outbox_.error());
    return;
  }
  failures_ = 0;
  unreachable_since_ = {};
  last_failure_.clear();
  Kick();
}

void CentralRecords::OnRefused(qint64 id, const QString& why) {
  in_flight_ = false;
  qCWarning(lcRecords).noquote() << "central records refused entry" << id << ":" << why;
  if (!outbox_.Park(id, why)) {
    OnFailed(outbox_.error());
    return;
  }
  Count();
  if (!refusal_told_) {
    refusal_told_ = true;
    emit EntriesRefused(QStringLiteral("%1 records refused by the central server: %2. They stay in this station's "
                                       "records and are tried again at the next start.").arg(refused_).arg(why));
  }
  Kick();
}

void CentralRecords::OnFileIdReused(const QString& file_id) {
  in_flight_ = false;
  // Restored or copied: the file takes a new id and sends its entries under it.
  if (!outbox_.RenewFileId(file_id)) {
    OnFailed(outbox_.error());
    return;
  }
  qCInfo(lcRecords).noquote() << "records file" << file_id << "took the new id" << outbox_.file_id();
  Kick();
}

void CentralRecords::OnFailed(const QString& why) {
  in_flight_ = false;
  probed_ = false;
  if (!unreachable_since_.isValid()) unreachable_since_ = now_();
  if (why != last_failure_) qCWarning(lcRecords).noquote() << "central records:" << why;
  last_failure_ = why;
  // 1, 2, 4 … seconds, then a minute at most.
  retry_.start(std::min(1000 << std::min(failures_, 6), 60000));
  ++failures_;
  Count();
}

QString CentralRecords::StatusText() const {
  if (unreachable_since_.isValid()) {
    // The day too once it is not today's.
    const QString format = unreachable_since_.date() == now_().date() ? QStringLiteral("HH:mm")
                                                                      : QStringLiteral("yyyy-MM-dd HH:mm");
    return QStringLiteral("Central records: unreachable since %1 (%2)")
        .arg(unreachable_since_.toString(format), last_failure_);
  }
  // An outbox that cannot be counted is never called up to date.
  if (!count_failure_.isEmpty()) return QStringLiteral("Central records: the outbox cannot be read (%1)").arg(count_failure_);
  QString more = refused_ > 0 ? QStringLiteral(", %1 refused").arg(refused_) : QString();
  if (encrypted_) more += *encrypted_ ? QStringLiteral(" (TLS)") : QStringLiteral(" (not encrypted)");
  if (waiting_ == 0) return QStringLiteral("Central records: up to date") + more;
  return QStringLiteral("Central records: %1 waiting").arg(waiting_) + more;
}

}  // namespace cal

#include "central_records.moc"
