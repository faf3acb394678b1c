#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>
#include <functional>
#include <optional>

#include "records/outbox.h"

namespace cal {

// Sends a records file's outbox to the line's central server, oldest entry first, on a
// thread of its own: the window never waits for the network. An entry leaves the outbox
// only after the server committed it; an unreachable server is tried again after a pause
// that grows to a minute.
class CentralRecords : public QObject {
  Q_OBJECT

 public:
  // `records` stays on this thread: only the sender's network work runs on the other.
  CentralRecords(Outbox& outbox, QString conninfo, QString station,
                 std::function<QDateTime()> now = &QDateTime::currentDateTime);
  ~CentralRecords() override;

  // Makes the file's outbox (queuing what it holds, the first time) and starts sending.
  // False when the outbox could not be made; error() says why.
  bool Start();
  const QString& error() const { return error_; }

  // The status bar's line: "Central records: up to date", "… 3 waiting" (", 1 refused"
  // when entries were set aside; "(TLS)" or "(not encrypted)" once the server answered) or
  // "… unreachable since 10:42" with the server's reason.
  QString StatusText() const;
  int waiting() const { return waiting_; }
  int refused() const { return refused_; }
  bool unreachable() const { return unreachable_since_.isValid(); }
  const QString& last_failure() const { return last_failure_; }
  // Sends now instead of after the pause (the pause is for a server that stays away).
  void RetryNow();

  // Entries one server call and transaction carries: the station's work between two
  // batches weighs little against the server's.
  static constexpr int kBatchEntries = 256;
  // Batches handed to the sender and not yet answered: the next is read and handed over
  // while the server applies the one before, so the server does not wait for the station.
  static constexpr int kBatchesInFlight = 2;

 signals:
  void StatusChanged();
  void SendRequested(const QList<qint64>& ids, const QList<QByteArray>& payloads, const QString& file_id,
                     const QString& successor_of, qint64 counter, int generation);
  // Entries the server refused for themselves were set aside (told once a run).
  void EntriesRefused(const QString& text);
  // Connects and checks the server with nothing to send: a server that cannot be used is
  // told at start-up, not at the first save.
  void ProbeRequested(int generation);

 private:
  void Kick();
  // A batch's outcome: the applied entries cleared, the refused ones set aside.
  void OnApplied(const QList<qint64>& sent, const QList<qint64>& refused, const QStringList& reasons, bool encrypted);
  void OnFailed(const QString& why);
  void OnFileIdReused(const QString& file_id);
  void DropHandedOver();
  void Count();

  Outbox& outbox_;
  std::function<QDateTime()> now_;
  QThread thread_;
  QTimer retry_;
  int in_flight_ = 0;         // batches (or a probe) handed to the sender, not yet answered
  qint64 handed_up_to_ = 0;  // the newest entry handed to the sender
  // Grows at each failure: a batch handed over before the last one is answered no more (the
  // sender drops it and its entries are read again).
  int generation_ = 0;
  bool started_ = false;
  bool probed_ = false;
  int failures_ = 0;
  int waiting_ = 0;
  int refused_ = 0;  // entries set aside
  std::optional<bool> encrypted_;  // the link's, once the server answered
  bool refusal_told_ = false;
  QDateTime unreachable_since_;
  QString last_failure_;
  QString count_failure_;  // why the waiting entries could not be counted
  QString error_;
  QString conninfo_;
  QString station_;
};

}  // namespace cal
