#pragma once

#include <QString>
#include <cstdint>

#include "link/port_exchange.h"

namespace cal {

// The framed exchange with the supply: command word, "00", data, carriage return.
class SupplyLink {
 public:
  SupplyLink(SerialTransport& comm1, Waiter& waiter);

  // Returns every byte that arrived by the end of the wait (the expected count or the
  // time limit, whichever comes first), untrimmed; empty on any failure.
  QString SendSupplyCommand(const QString& command, const QString& data, int32_t expected,
                            float time_limit, bool acknowledged = true);

  // Whether a reply that came whole is in the supply's form: the characters of its digits,
  // cells and words, ending with "OK" or "ER" where the command's reply is acknowledged.
  static bool WellFormedReply(const QByteArray& reply, int32_t expected, bool acknowledged);

  SerialTransport& port() { return exchange_.port(); }
  PortExchange& exchange() { return exchange_; }

 private:
  PortExchange exchange_;
};

}  // namespace cal
