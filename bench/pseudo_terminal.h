#pragma once

#include <QByteArray>
#include <QString>

namespace cal {

// A pseudo-terminal pair: the station opens the device (the slave side) as a serial port,
// the bench reads and writes the controlling side.
class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const QString& device() const { return device_; }

  // Non-blocking: whatever the station has written so far.
  QByteArray ReadAvailable();
  bool Write(const QByteArray& bytes);

 private:
  int fd_ = -1;
  int keep_open_ = -1;  // holds the device open so the controlling side never sees a hang-up
  QString device_;
};

}  // namespace cal
