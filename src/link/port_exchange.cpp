#include "link/port_exchange.h"

namespace cal {

PortExchange::PortExchange(SerialTransport& port, Waiter& waiter) : port_(port), waiter_(waiter) {}

PortExchange::Session::Session(Session&& other) noexcept
    : owner_(other.owner_),
      sent_(other.sent_),
      t0_(other.t0_),
      time_limit_(other.time_limit_),
      frame_(std::move(other.frame_)),
      received_(std::move(other.received_)),
      outcome_(other.outcome_) {
  other.owner_ = nullptr;
}

PortExchange::Session::~Session() {
  if (owner_ != nullptr) owner_->Finish(*this);
}

PortExchange::Session PortExchange::Start(const QByteArray& frame, float time_limit) {
  if (busy_) {
    qCDebug(lcLink) << "refused nested exchange" << frame;
    return Session(nullptr, false, 0.0, time_limit, {});
  }
  busy_ = true;
  // Replies end with bytes the station does not wait for (a carriage return after "OK"):
  // let them arrive before the next command, so they are discarded, not read as its reply.
  if (waiter_.Now() < quiet_at_) {
    waiter_.WaitFor([] { return false; }, waiter_.Now(), static_cast<float>(quiet_at_ - waiter_.Now()));
  }
  // Opened before the discard: what the line held before the port opened (the reply to a
  // station that died in the middle of an exchange) is stale too.
  const bool opened = port_.Open();
  port_.DiscardInput();
  const double t0 = waiter_.Now();
  qCDebug(lcLink).nospace() << "port " << port_.PortNumber() << " -> " << frame;
  return Session(this, opened && port_.Write(frame), t0, time_limit, frame);
}

QByteArray PortExchange::Session::Read(const std::function<bool()>& complete) {
  if (owner_ == nullptr || !sent_) return {};
  // A port that goes away (an adapter pulled) ends the wait at once: nothing more can come.
  SerialTransport& port = owner_->port_;
  owner_->waiter_.WaitFor([&] { return !port.IsOpen() || complete(); }, t0_, time_limit_);
  if (!port.IsOpen()) {
    outcome_ = ExchangeOutcome::kPortError;
    return {};
  }
  outcome_ = complete() ? ExchangeOutcome::kComplete : ExchangeOutcome::kTimedOut;
  QByteArray reply = owner_->port_.ReadAll();
  received_ += reply;
  qCDebug(lcLink).nospace() << "port " << owner_->port_.PortNumber() << " <- " << reply << " after "
                            << qRound((owner_->waiter_.Now() - t0_) * 1000.0) << " ms";
  return reply;
}

void PortExchange::Finish(const Session& session) {
  if (trace_ != nullptr) {
    trace_->Exchange(QStringLiteral("%1 COM%2").arg(role_).arg(port_.PortNumber()), session.t0_, session.frame_,
                     session.received_, session.outcome_);
  }
  busy_ = false;
  quiet_at_ = waiter_.Now() + kQuietTime;
}

QByteArray PortExchange::Exchange(const QByteArray& frame, const std::function<bool()>& complete, float time_limit,
                                  const std::function<bool(const QByteArray&)>& well_formed) {
  Session session = Start(frame, time_limit);
  QByteArray reply = session.Read(complete);
  if (well_formed && session.outcome() == ExchangeOutcome::kComplete && !well_formed(reply)) {
    session.set_outcome(ExchangeOutcome::kMalformed);
  }
  return reply;
}

}  // namespace cal
