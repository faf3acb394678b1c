#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>
#include <memory>

#include "central/station_status.h"

namespace cal {

class CentralLink;

// Keeps this station's row on the line's server up to date, on a connection and a thread of
// its own: a change is sent at once, or with the next change at most one a second, and the
// state again at least every 30 s. A beat is never queued: one that cannot be sent is dropped
// (the next change or the 30 s send again), and nothing of it waits for the network, the
// outbox or the records.
class StationHeartbeat final : public QObject {
  Q_OBJECT

 public:
  static constexpr int kSpacingMs = 1000;
  static constexpr int kKeepAliveMs = 30000;

  StationHeartbeat(QString conninfo, QString station, QString host, QString version, int spacing_ms = kSpacingMs,
                   int keepalive_ms = kKeepAliveMs);
  ~StationHeartbeat() override;

  // The station's state now; sent when it differs from the last one sent.
  void Update(const StationStatus& status);
  // Sends "closed" and waits until it was written or failed; a server that failed the beat
  // before is not waited for.
  void Close();

  int sent() const { return sent_; }
  int dropped() const { return dropped_; }
  const QString& last_failure() const { return last_failure_; }

 signals:
  // A beat's outcome: written on the server, or dropped.
  void Answered(bool written);

 private:
  void SendNow();

  std::unique_ptr<CentralLink> link_;  // used on thread_ only
  QString host_;
  QString version_;
  QThread thread_;
  QObject* worker_ = nullptr;  // lives on thread_
  QTimer spacing_{this};  // the least time between two beats
  QTimer keepalive_{this};
  StationStatus latest_;
  std::optional<StationStatus> handed_;  // the last state handed to the link's thread
  bool in_flight_ = false;
  bool pending_ = false;  // a change came while a beat was under way or too soon after one
  bool closed_ = false;
  int sent_ = 0;
  int dropped_ = 0;
  QString last_failure_;
};

}  // namespace cal
