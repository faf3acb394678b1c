#pragma once

#include <QByteArray>
#include <functional>

#include "base/logging.h"
#include "base/waiter.h"
#include "link/exchange_trace.h"
#include "link/serial_transport.h"

namespace cal {

// One command/response exchange at a time on one serial port. An exchange started while
// another waits on the same port (by an event handler run inside the wait) is refused.
class PortExchange {
 public:
  // How long the line is left to go quiet between a reply and the next command: a few
  // bytes at 9600 baud.
  static constexpr double kQuietTime = 0.005;

  // One command on the line and the reads of its reply, all within one time limit that
  // runs from the moment of sending. Holds the port until it ends.
  class Session {
   public:
    Session(Session&& other) noexcept;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    Session& operator=(Session&&) = delete;
    ~Session();

    // False when the exchange was refused or the command could not be sent.
    bool sent() const { return sent_; }
    // Waits until complete() holds or the time limit has passed (at once once it has),
    // then takes every byte that has arrived; empty when the port failed.
    QByteArray Read(const std::function<bool()>& complete);
    // How the exchange ended as the trace will tell it: by the last read, unless the caller
    // judges otherwise (a reply not in the device's form, a command that expects none).
    ExchangeOutcome outcome() const { return outcome_; }
    void set_outcome(ExchangeOutcome outcome) { outcome_ = outcome; }

   private:
    friend class PortExchange;
    Session(PortExchange* owner, bool sent, double t0, float time_limit, QByteArray frame)
        : owner_(owner),
          sent_(sent),
          t0_(t0),
          time_limit_(time_limit),
          frame_(std::move(frame)),
          outcome_(sent ? ExchangeOutcome::kTimedOut : ExchangeOutcome::kPortError) {}
    PortExchange* owner_;  // null when refused
    bool sent_;
    double t0_;
    float time_limit_;
    QByteArray frame_;
    QByteArray received_;  // every byte read, for the trace
    ExchangeOutcome outcome_;
  };

  PortExchange(SerialTransport& port, Waiter& waiter);

  // Opens the port if needed, discards stale input and writes the frame.
  Session Start(const QByteArray& frame, float time_limit);

  // A whole exchange with one read: what arrived, whole; empty when the port failed or the
  // exchange was refused. well_formed, when given, judges a reply that came whole.
  QByteArray Exchange(const QByteArray& frame, const std::function<bool()>& complete, float time_limit,
                      const std::function<bool(const QByteArray&)>& well_formed = {});

  // Every exchange from now on goes to the trace under this port's name ("supply", "meter").
  void SetTrace(ExchangeTrace* trace, QString role) {
    trace_ = trace;
    role_ = std::move(role);
  }

  // The shutdown takes the port over from an exchange that will never resume.
  void Abandon() { busy_ = false; }

  SerialTransport& port() { return port_; }

 private:
  void Finish(const Session& session);

  SerialTransport& port_;
  Waiter& waiter_;
  bool busy_ = false;
  double quiet_at_ = 0.0;
  ExchangeTrace* trace_ = nullptr;
  QString role_;
};

}  // namespace cal
