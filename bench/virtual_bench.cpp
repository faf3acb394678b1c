/*
 * Simulates the station's two serial ports in process. Opening a Port attaches it to the
 * DeviceLine on its port number. Writing hands the bytes to that line, which returns timed
 * emissions. The VirtualEventPump then appends them to the port's receive buffer at their virtual
 * times. The bench owns both lines and records every supply frame and meter line through their
 * trace callbacks before passing each one to the test's hooks. Unplugging marks a port number
 * absent and drops any port open on it; Replug only clears the mark.
 */
#include "virtual_bench.h"

namespace cal {

// One of the station's serial ports, wired to whichever simulated device hangs on its
// port number.
class VirtualBench::Port : public SerialTransport {
 public:
  // A port starts closed; number_ only chooses which line a later Open attaches to.
  Port(VirtualBench& bench, int number) : bench_(bench), number_(number) {}

  // Changes only the number: a port already open keeps its line until Close. The lost reason is
  // cleared so an old unplug message does not outlive a new choice.
  void SetPort(int number, const QString&) override {
    number_ = number;
    lost_reason_.clear();
  }
  int PortNumber() const override { return number_; }

  bool Open() override {
    // Reopening an open port succeeds without a new session, so replies already in flight still
    // arrive.
    if (line_ != nullptr) return true;
    DeviceLine* line = bench_.LineAt(number_);
    if (line == nullptr) {
      open_error_ = QStringLiteral("no such device");
      return false;
    }
    // A line belongs to one port at a time: if comm2 is set to port 1 while comm1 holds the
    // supply, comm2's Open fails as busy.
    if (bench_.comm1_->line_ == line || bench_.comm2_->line_ == line) {
      open_error_ = QStringLiteral("busy: another port holds it");
      return false;
    }
    line_ = line;
    // A new session makes deliveries scheduled for an earlier opening fail the session check in
    // Write.
    ++session_;
    lost_reason_.clear();
    return true;
  }
  QString OpenError() const override { return open_error_; }
  QString LostReason() const override { return lost_reason_; }
  // The device pulled while the port was open.
  void Lose() {
    // The reason is set after Close, so the port reads as closed and LostReason explains why.
    Close();
    lost_reason_ = QStringLiteral("No such device (the device was unplugged)");
  }
  void Close() override {
    if (line_ != nullptr) line_->Reset();
    line_ = nullptr;
    // Bytes received but not yet read are dropped, so a later opening starts empty.
    rx_.clear();
  }
  bool IsOpen() const override { return line_ != nullptr; }
  void DiscardInput() override { rx_.clear(); }
  qint64 BytesWaiting() override { return rx_.size(); }
  // Returns a copy and leaves rx_ as it is.
  QByteArray Peek() override { return rx_; }
  QByteArray ReadAll() override {
    QByteArray out;
    // The swap hands over the buffer and leaves rx_ empty.
    out.swap(rx_);
    return out;
  }
  bool Write(const QByteArray& bytes) override {
    if (line_ == nullptr) return false;
    const int session = session_;
    // Each emission carries an absolute virtual time. Its bytes reach rx_ only if the port is
    // still open in the same session when the event runs; after Close, Lose or a reopening they
    // are dropped.
    for (Emission& e : line_->Receive(bytes, bench_.pump_.Now())) {
      bench_.pump_.At(e.at, [this, session, bytes = std::move(e.bytes)] {
        if (line_ != nullptr && session_ == session) rx_ += bytes;
      });
    }
    return true;
  }

 private:
  VirtualBench& bench_;
  DeviceLine* line_ = nullptr;
  int number_;
  int session_ = 0;  // bytes in flight to an earlier opening are lost
  QByteArray rx_;
  QString open_error_;
  QString lost_reason_;
};

// Members are built in declaration order, so supply_ exists before meter_ takes a reference to it.
// The meter's seed is one above the supply's so the two random streams differ.
VirtualBench::VirtualBench(VirtualEventPump& pump, int model_index, uint32_t seed)
    : pump_(pump),
      supply_(model_index, seed),
      meter_(supply_, seed + 1),
      comm1_(std::make_unique<Port>(*this, kSupplyPort)),
      comm2_(std::make_unique<Port>(*this, kMeterPort)) {
  // Runs for each frame the supply line passes on; the test's hook runs after the frame is
  // recorded.
  supply_line_.trace = [this](const QByteArray& frame, const std::optional<DeviceReply>&) {
    supply_frames_ << frame;
    if (on_supply_frame) on_supply_frame(frame);
  };
  meter_line_.trace = [this](const QByteArray& line, const std::optional<DeviceReply>&) {
    meter_lines_ << line;
    if (on_meter_line) on_meter_line(line);
  };
}

// Prefix match: "GE" would collect both "GEEP" and "GETD" frames.
QList<QByteArray> VirtualBench::SupplyFrames(const char* command) const {
  QList<QByteArray> frames;
  for (const QByteArray& frame : supply_frames_) {
    if (frame.startsWith(command)) frames << frame;
  }
  return frames;
}

VirtualBench::~VirtualBench() = default;

SerialTransport& VirtualBench::comm1() { return *comm1_; }
SerialTransport& VirtualBench::comm2() { return *comm2_; }

DeviceLine* VirtualBench::LineAt(int port_number) {
  // operator[] inserts false for a number not seen before. Any number other than the two device
  // ports yields nullptr, which Open reports as "no such device".
  if (unplugged_[port_number]) return nullptr;
  if (port_number == kSupplyPort) return &supply_line_;
  if (port_number == kMeterPort) return &meter_line_;
  return nullptr;
}

// The number is marked first so no port can reopen it. Only open ports on it are lost; a closed
// port set to it simply fails its next Open.
void VirtualBench::Unplug(int port_number) {
  unplugged_[port_number] = true;
  for (Port* port : {comm1_.get(), comm2_.get()}) {
    if (port->IsOpen() && port->PortNumber() == port_number) port->Lose();
  }
}

// Does not reopen any port: the station must call Open again.
void VirtualBench::Replug(int port_number) { unplugged_[port_number] = false; }

}  // namespace cal
