#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <functional>
#include <optional>
#include <stdexcept>

#include "link/serial_transport.h"
#include "virtual_event_pump.h"

namespace cal::test {

// Thrown by the tests' end-of-program hook: the program ends, nothing after it runs.
struct ProgramEnded : std::runtime_error {
  ProgramEnded() : std::runtime_error("program ended") {}
};
inline void EndProgramForTest() { throw ProgramEnded(); }

// A device on virtual time that answers each written frame as a script says.
class ScriptedTransport : public SerialTransport {
 public:
  struct Reply {
    QByteArray bytes;
    double delay = 0.005;  // after the write; 0 means the bytes are there at once
  };
  using Responder = std::function<std::optional<Reply>(const QByteArray& frame)>;

  explicit ScriptedTransport(VirtualEventPump& pump) : pump_(pump) {}

  void SetResponder(Responder responder) { responder_ = std::move(responder); }
  // Bytes that arrive at the given virtual time, whatever was written.
  void ArriveAt(double time, QByteArray bytes);

  void SetPort(int number, const QString& device) override;
  int PortNumber() const override { return number_; }
  bool Open() override;
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  void DiscardInput() override { rx_.clear(); }
  qint64 BytesWaiting() override { return rx_.size(); }
  QByteArray ReadAll() override;
  QByteArray Peek() override { return rx_; }
  bool Write(const QByteArray& bytes) override;

  QSet<int> missing_ports;     // port numbers with no device behind them
  QList<QByteArray> written;   // every frame, in order
  QList<double> written_at;    // virtual time of each frame
  QString device;              // the device last named with SetPort
  int opens = 0;

 private:
  VirtualEventPump& pump_;
  Responder responder_;
  QByteArray rx_;
  int number_ = 1;
  bool open_ = false;
};

// Answers "OK" and a carriage return to every frame.
std::optional<ScriptedTransport::Reply> AnswerOk(const QByteArray& frame);

}  // namespace cal::test
