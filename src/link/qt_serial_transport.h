#pragma once

#include <QSerialPort>

#include "link/serial_transport.h"

namespace cal {

// A real serial port (or pseudo-terminal): 9600 baud, 8 data bits, no parity, no flow
// control, with the given stop bits. Bytes arrive through the event loop.
class QtSerialTransport : public SerialTransport {
 public:
  explicit QtSerialTransport(QSerialPort::StopBits stop_bits);

  void SetPort(int number, const QString& device) override;
  int PortNumber() const override { return number_; }
  bool Open() override;
  QString OpenError() const override;
  void Close() override;
  QString LostReason() const override { return lost_reason_; }
  bool IsOpen() const override;
  void DiscardInput() override;
  qint64 BytesWaiting() override;
  QByteArray ReadAll() override;
  QByteArray Peek() override;
  bool Write(const QByteArray& bytes) override;

  // What the system knows of the adapter behind a device (its description), or empty.
  static QString DeviceDescription(const QString& device);

 private:
  QSerialPort port_;
  QSerialPort::StopBits stop_bits_;
  int number_ = 1;
  QString device_;
  QString open_error_;  // why the last Open failed
  QString lost_reason_;  // why the open port went away
};

}  // namespace cal
