#pragma once

#include <QString>

#include "base/waiter.h"
#include "metrology/meter_identity.h"
#include "link/port_exchange.h"

namespace cal {

// A SCPI command of the reference meter with the time limit its callers give it.
struct MeterCommand {
  const char* text;
  float time_limit;
};

// The reference meter (HP 34401A) on the second serial port.
class MeterLink {
 public:
  // One reading: its magnitude, or -1 when nothing came; whether the reply carried its
  // exponent (a reply cut off before it reads ten or a hundred times too small or large).
  struct Reading {
    float value = -1.0f;
    bool has_exponent = false;
  };

  MeterLink(SerialTransport& comm2, Waiter& waiter) : exchange_(comm2, waiter), waiter_(waiter) {}

  // Sends the command and a line feed, then reads up to four times within the one time
  // limit: a reading is a line ended by its line feed (bytes without one are none). Stops
  // at the first reading above 0, or when a step has failed.
  Reading Query(const QString& command, float time_limit);
  float MeterQuery(const QString& command, float time_limit) { return Query(command, time_limit).value; }
  // Sends the command and returns its reply line as text, trimmed; empty when nothing came
  // within the time limit.
  QString QueryText(const QString& command, float time_limit);

  // The reading one reply line gives: none when it is blank, the earlier one when it holds no
  // number (so a stray line does not undo a reading).
  static Reading ReadReply(const QByteArray& reply, Reading earlier);

  PortExchange& exchange() { return exchange_; }

 private:
  PortExchange exchange_;
  Waiter& waiter_;
};

}  // namespace cal
