/*
 * Paces the station's bytes into one device, frame by frame, and times each reply byte on the way
 * back.
 */
#include "device_line.h"

#include <algorithm>

namespace cal {

std::vector<Emission> DeviceLine::Receive(const QByteArray& bytes, double now) {
  std::vector<Emission> out;
  const double byte_time = device_.ByteTime();
  for (char c : bytes) {
    // Each byte lands one byte time after the later of now and the previous byte, so 6 bytes at
    // 11/9600 s finish 6.875 ms after now.
    rx_free_at_ = std::max(now, rx_free_at_) + byte_time;
    if (c != device_.Terminator()) {
      frame_ += c;
      continue;
    }
    const std::optional<DeviceReply> reply = device_.OnFrame(frame_, rx_free_at_);
    if (trace) trace(frame_, reply);
    frame_.clear();
    if (!reply) continue;
    // A reply never starts before the previous reply's last byte, so replies never overlap.
    double at = std::max(rx_free_at_ + reply->delay, tx_free_at_);
    for (char r : reply->bytes) {
      at += byte_time;
      out.push_back({at, QByteArray(1, r)});
    }
    tx_free_at_ = at;
  }
  return out;
}

}  // namespace cal
