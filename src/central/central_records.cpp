#include "central/central_records.h"

#include <algorithm>
#include <memory>

#include "base/logging.h"
#include "central/central_link.h"

namespace cal {

namespace {

// Lives on the sender's thread: applies the batches of entries it is handed.
class CentralSender : public QObject {
  Q_OBJECT

 public:
  CentralSender(QString conninfo, QString station) : link_(std::move(conninfo), std::move(station)) {}

  void Send(const QList<qint64>& ids, const QList<QByteArray>& payloads, const QString& file_id,
            const QString& successor_of, qint64 counter, int generation) {
    // The batches handed over behind one that failed wait to be read again: none of them
    // may land before it.
    if (generation == failed_generation_) return;
    auto fail = [&](const QString& why) {
      failed_generation_ = generation;
      emit Failed(why, generation);
    };
    auto reused = [&] {
      failed_generation_ = generation;
      emit FileIdReused(file_id, generation);
    };
    // Once a connection: a file whose counter is behind what the server applied for its id
    // was restored or copied, and its next ids are ones the server has seen.
    if (checked_file_id_ != file_id) {
      const std::optional<qint64> highest = link_.HighestEntry(file_id);
      if (!highest) {
        fail(link_.error());
        return;
      }
      if (*highest > counter) {
        reused();
        return;
      }
      checked_file_id_ = file_id;
    }
    std::vector<CentralLink::BatchEntry> entries;
    for (qsizetype i = 0; i < ids.size(); ++i) entries.push_back({ids[i], payloads[i]});
    const std::vector<CentralLink::BatchResult> results = link_.ApplyBatch(file_id, entries, successor_of);
    QList<qint64> sent;
    QList<qint64> refused;
    QStringList reasons;
    for (size_t i = 0; i < results.size(); ++i) {
      switch (results[i].applied) {
        case CentralLink::Applied::kApplied:
          sent << ids[static_cast<qsizetype>(i)];
          break;
        case CentralLink::Applied::kRefused:
          refused << ids[static_cast<qsizetype>(i)];
          reasons << results[i].error;
          break;
        case CentralLink::Applied::kFailed:
          checked_file_id_.clear();  // checked again after the link is back
          fail(results[i].error);
          return;
        case CentralLink::Applied::kReusedId:
          reused();
          return;
      }
    }
    emit Applied(sent, refused, reasons, link_.encrypted(), generation);
  }
  void Probe(int generation) {
    if (generation == failed_generation_) return;
    if (link_.Connect()) {
      emit Applied({}, {}, {}, link_.encrypted(), generation);
    } else {
      failed_generation_ = generation;
      emit Failed(link_.error(), generation);
    }
  }

 signals:
  // What a batch came to: the entries applied and those refused for themselves, with why.
  // Each with the generation of the batch it answers.
  void Applied(const QList<qint64>& sent, const QList<qint64>& refused, const QStringList& reasons, bool encrypted,
               int generation);
  void Failed(const QString& why, int generation);
  void FileIdReused(const QString& file_id, int generation);

 private:
  CentralLink link_;
  QString checked_file_id_;
  int failed_generation_ = -1;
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
  // An answer to a batch handed over before the last failure is dropped: its entries are
  // read and sent again, and the server keeps one copy of each.
  connect(sender, &CentralSender::Applied, this,
          [this](const QList<qint64>& sent, const QList<qint64>& refused, const QStringList& reasons, bool encrypted,
                 int generation) {
            if (generation == generation_) OnApplied(sent, refused, reasons, encrypted);
          });
  connect(sender, &CentralSender::Failed, this, [this](const QString& why, int generation) {
    if (generation == generation_) OnFailed(why);
  });
  connect(sender, &CentralSender::FileIdReused, this, [this](const QString& file_id, int generation) {
    if (generation == generation_) OnFileIdReused(file_id);
  });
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
  if (!started_ || retry_.isActive()) {
    if (started_) Count();
    return;
  }
  while (in_flight_ < kBatchesInFlight) {
    const auto next = outbox_.NextBatch(kBatchEntries, handed_up_to_);
    if (!next) {
      OnFailed(outbox_.error());
      return;
    }
    if (next->empty()) {
      if (in_flight_ == 0 && !probed_) {
        ++in_flight_;
        emit ProbeRequested(generation_);
      }
      break;
    }
    QList<qint64> ids;
    QList<QByteArray> payloads;
    for (const Outbox::Entry& entry : *next) {
      ids << entry.id;
      payloads << entry.payload;
    }
    ++in_flight_;
    handed_up_to_ = ids.back();
    emit SendRequested(ids, payloads, outbox_.file_id(), outbox_.successor_of(), outbox_.Counter(), generation_);
  }
  Count();
}

void CentralRecords::RetryNow() {
  retry_.stop();
  Kick();
}

void CentralRecords::OnApplied(const QList<qint64>& sent, const QList<qint64>& refused, const QStringList& reasons,
                               bool encrypted) {
  --in_flight_;
  probed_ = true;
  encrypted_ = encrypted;
  // The refused first: clearing a newer entry of the same unit then marks them replaced.
  for (qsizetype i = 0; i < refused.size(); ++i) {
    qCWarning(lcRecords).noquote() << "central records refused entry" << refused[i] << ":" << reasons[i];
    if (!outbox_.Park(refused[i], reasons[i])) {
      OnFailed(outbox_.error());
      return;
    }
  }
  if (!outbox_.RemoveAll(std::vector<qint64>(sent.begin(), sent.end()))) {
    // Sent again later: the server recognises them and keeps its one copy of each.
    OnFailed(outbox_.error());
    return;
  }
  failures_ = 0;
  unreachable_since_ = {};
  last_failure_.clear();
  if (!refused.isEmpty()) {
    Count();
    if (!refusal_told_) {
      refusal_told_ = true;
      emit EntriesRefused(QStringLiteral("%1 records refused by the central server: %2. They stay in this station's "
                                         "records and are tried again at the next start.")
                              .arg(refused_)
                              .arg(reasons.front()));
    }
  }
  Kick();
}

// Whatever was handed to the sender is answered no more; the outbox is read again from its
// oldest entry. (After a failure here, not the sender's, a batch already handed over may
// still land: the server then recognises its entries when they come again.)
void CentralRecords::DropHandedOver() {
  ++generation_;
  in_flight_ = 0;
  handed_up_to_ = 0;
}

void CentralRecords::OnFileIdReused(const QString& file_id) {
  DropHandedOver();
  // Restored or copied: the file takes a new id and sends its entries under it.
  if (!outbox_.RenewFileId(file_id)) {
    OnFailed(outbox_.error());
    return;
  }
  qCInfo(lcRecords).noquote() << "records file" << file_id << "took the new id" << outbox_.file_id();
  Kick();
}

void CentralRecords::OnFailed(const QString& why) {
  DropHandedOver();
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
