/*
 * Runs both simulated devices behind pseudo-terminals against an elapsed-time clock started at
 * construction. Attach gives an endpoint a fresh terminal, a read notifier and a single-shot pacer
 * timer. OnReadable passes the station's bytes to the endpoint's DeviceLine and queues the timed
 * reply bytes. Flush writes those whose time has passed and arms the pacer for the next one.
 * SetUnplugged tears an endpoint down and, on replug, attaches it again.
 */
#include "pty_bench.h"

#include <cmath>
#include <cstdio>

namespace cal {

PtyBench::PtyBench(int model_index, uint32_t seed)
    : supply_(model_index, seed), meter_(supply_, seed + 1) {
  clock_.start();
  Attach(supply_end_, supply_line_);
  Attach(meter_end_, meter_line_);
}

PtyBench::~PtyBench() = default;

bool PtyBench::ok() const {
  return supply_end_.pty && supply_end_.pty->ok() && meter_end_.pty && meter_end_.pty->ok();
}

QString PtyBench::supply_device() const {
  return supply_end_.pty ? supply_end_.pty->device() : QString();
}

QString PtyBench::meter_device() const { return meter_end_.pty ? meter_end_.pty->device() : QString(); }

void PtyBench::Attach(Endpoint& endpoint, DeviceLine& line) {
  endpoint.line = &line;
  endpoint.pty = std::make_unique<PseudoTerminal>();
  endpoint.outgoing.clear();
  // A frame half-received on the old terminal is dropped along with it.
  line.Reset();
  if (!endpoint.pty->ok()) return;
  endpoint.notifier = std::make_unique<QSocketNotifier>(endpoint.pty->fd(), QSocketNotifier::Read);
  connect(endpoint.notifier.get(), &QSocketNotifier::activated, this,
          [this, &endpoint] { OnReadable(endpoint); });
  endpoint.pacer.setSingleShot(true);
  endpoint.pacer.setTimerType(Qt::PreciseTimer);
  // Attach runs again on the same Endpoint after each replug, so the pacer's old connections are
  // cut first; otherwise each timeout would call Flush once per attach.
  endpoint.pacer.disconnect();
  connect(&endpoint.pacer, &QTimer::timeout, this, [this, &endpoint] { Flush(endpoint); });
}

void PtyBench::OnReadable(Endpoint& endpoint) {
  const QByteArray bytes = endpoint.pty->ReadAvailable();
  if (bytes.isEmpty()) return;
  // Comparing the EEPROM write count before and after shows whether these bytes changed the
  // EEPROM, and the signal lets the owner save it.
  const uint64_t writes = supply_.eeprom_writes();
  for (Emission& e : endpoint.line->Receive(bytes, Now())) endpoint.outgoing.push_back(std::move(e));
  if (supply_.eeprom_writes() != writes) emit EepromWritten();
  Flush(endpoint);
}

// Writes every reply byte whose time has come; sleeps until the next one.
void PtyBench::Flush(Endpoint& endpoint) {
  QByteArray due;
  const double now = Now();
  while (!endpoint.outgoing.empty() && endpoint.outgoing.front().at <= now) {
    due += endpoint.outgoing.front().bytes;
    endpoint.outgoing.pop_front();
  }
  if (!due.isEmpty() && endpoint.pty) endpoint.pty->Write(due);
  if (!endpoint.outgoing.empty()) {
    const double wait = endpoint.outgoing.front().at - now;
    // Rounding the wait up keeps the timer from firing before the byte is due: a wait of 1.15 ms
    // becomes 2 ms.
    endpoint.pacer.start(static_cast<int>(std::ceil(wait * 1000.0)));
  }
}

void PtyBench::EnableTrace() {
  for (auto [line, name] : {std::pair{&supply_line_, "supply"}, std::pair{&meter_line_, "meter"}}) {
    line->trace = [name](const QByteArray& frame, const std::optional<DeviceReply>& reply) {
      std::printf("%s <- %s%s%s\n", name, frame.toPercentEncoding(" :?,.+-").constData(),
                  reply ? "  -> " : "  (no reply)",
                  reply ? reply->bytes.toPercentEncoding(" :?,.+-;<=>").constData() : "");
      std::fflush(stdout);
    };
  }
}

void PtyBench::SetUnplugged(int port, bool unplugged) {
  Endpoint& end = port == 1 ? supply_end_ : meter_end_;
  end.pacer.stop();
  // The notifier is destroyed before the terminal whose descriptor it watches.
  end.notifier.reset();
  end.pty.reset();
  if (!unplugged) Attach(end, port == 1 ? supply_line_ : meter_line_);
}

}  // namespace cal
