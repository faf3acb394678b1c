/*
 * Simulates a serial device on virtual time: each write is logged with its pump time, and the
 * responder's reply is either added to the receive buffer at once or scheduled on the pump; reads
 * drain that buffer.
 */
#include "support/scripted_transport.h"

namespace cal::test {

void ScriptedTransport::ArriveAt(double time, QByteArray bytes) {
  pump_.At(time, [this, bytes] {
    // The open check runs when the bytes fall due, so a port closed by then drops them.
    if (open_) rx_ += bytes;
  });
}

void ScriptedTransport::SetPort(int number, const QString& device_name) {
  number_ = number;
  device = device_name;
}

bool ScriptedTransport::Open() {
  if (missing_ports.contains(number_)) return false;
  // Reopening an already open port does not count again.
  if (!open_) ++opens;
  open_ = true;
  return true;
}

QByteArray ScriptedTransport::ReadAll() {
  QByteArray out;
  // Swapping leaves the buffer empty, so each byte is read only once.
  out.swap(rx_);
  return out;
}

bool ScriptedTransport::Write(const QByteArray& bytes) {
  if (!open_) return false;
  written << bytes;
  written_at << pump_.Now();
  if (!responder_) return true;
  if (auto reply = responder_(bytes)) {
    if (reply->delay <= 0.0) {
      rx_ += reply->bytes;
    } else {
      ArriveAt(pump_.Now() + reply->delay, reply->bytes);
    }
  }
  return true;
}

std::optional<ScriptedTransport::Reply> AnswerOk(const QByteArray&) {
  return ScriptedTransport::Reply{"OK\r"};
}

}  // namespace cal::test
