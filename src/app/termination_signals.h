#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace cal {

// SIGTERM and SIGINT as an event of the event loop (the self-pipe pattern): the station
// then ends as when its window is closed, with the supply at rest and "ENDS" sent. While
// one exists, the two signals no longer end the process on their own.
class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // False when the signals could not be taken over (they keep their default action).
  bool ok() const { return notifier_ != nullptr; }

 signals:
  void Received(int signal);

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace cal
