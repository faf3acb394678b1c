/*
 * Drives one QSerialPort as the station's SerialTransport. SetPort names the device, and Open
 * opens it read-write and applies 9600 baud, 8 data bits and no parity. The other calls act only
 * while the port is open and otherwise give empty, zero or false. open_error_ tells why an Open
 * failed. lost_reason_ tells why an open port went away; the constructor's handler sets it, and
 * SetPort or a good Open clears it.
 */
#include "link/qt_serial_transport.h"

#include "base/logging.h"
#include "link/port_diagnosis.h"
#include <QSerialPortInfo>

namespace cal {

QtSerialTransport::QtSerialTransport(QSerialPort::StopBits stop_bits) : stop_bits_(stop_bits) {
  // A vanished device (an unplugged adapter) closes the port; the next exchange reopens it.
  QObject::connect(&port_, &QSerialPort::errorOccurred, &port_, [this](QSerialPort::SerialPortError e) {
    // Only a ResourceError on a port still open counts. Closing makes IsOpen false, which ends a
    // waiting read at once.
    if (e == QSerialPort::ResourceError && port_.isOpen()) {
      qCWarning(lcSerial) << "port" << port_.portName() << "lost:" << port_.errorString();
      // A reason is never left empty here, since callers take an empty LostReason to mean the port
      // was not lost.
      lost_reason_ = port_.errorString().isEmpty() ? QStringLiteral("the device is gone") : port_.errorString();
      port_.close();
    }
  });
}

void QtSerialTransport::SetPort(int number, const QString& device) {
  number_ = number;
  device_ = device;
  lost_reason_.clear();
  port_.setPortName(device);
}

bool QtSerialTransport::Open() {
  if (port_.isOpen()) return true;
  if (!port_.open(QIODevice::ReadWrite)) {
    // Qt says "permission" for a device the user may not open and for one another program
    // holds: the system's own error tells them apart.
    open_error_ = DiagnosePort(device_, port_.errorString());
    qCDebug(lcSerial) << "cannot open" << device_ << port_.errorString();
    return false;
  }
  // The && chain stops at the first refused setting.
  const bool settings_ok = port_.setBaudRate(QSerialPort::Baud9600) &&
                           port_.setDataBits(QSerialPort::Data8) &&
                           port_.setParity(QSerialPort::NoParity) &&
                           port_.setStopBits(stop_bits_) &&
                           port_.setFlowControl(QSerialPort::NoFlowControl);
  if (!settings_ok) {
    open_error_ = QStringLiteral("%1 refused the line settings (9600 baud, 8 data bits, no parity): %2")
                      .arg(device_, port_.errorString());
    qCDebug(lcSerial) << "line settings refused on" << device_ << port_.errorString();
    // Closing matters: left open, the next Open would return true at once with the refused
    // settings still in place.
    port_.close();
    return false;
  }
  lost_reason_.clear();
  return true;
}

QString QtSerialTransport::OpenError() const {
  return open_error_.isEmpty() ? QStringLiteral("the port could not be opened") : open_error_;
}

QString QtSerialTransport::DeviceDescription(const QString& device) {
  return QSerialPortInfo(device).description();
}

void QtSerialTransport::Close() {
  if (port_.isOpen()) port_.close();
}

bool QtSerialTransport::IsOpen() const { return port_.isOpen(); }

void QtSerialTransport::DiscardInput() {
  if (!port_.isOpen()) return;
  // The readAll after clear takes whatever is still readable, so no byte received before the
  // command is read as part of its reply.
  port_.clear(QSerialPort::Input);
  port_.readAll();
}

qint64 QtSerialTransport::BytesWaiting() { return port_.isOpen() ? port_.bytesAvailable() : 0; }

QByteArray QtSerialTransport::ReadAll() { return port_.isOpen() ? port_.readAll() : QByteArray(); }

QByteArray QtSerialTransport::Peek() {
  return port_.isOpen() ? port_.peek(port_.bytesAvailable()) : QByteArray();
}

bool QtSerialTransport::Write(const QByteArray& bytes) {
  if (!port_.isOpen()) return false;
  // A short write counts as a failure; flush pushes the bytes out without waiting for the event
  // loop.
  if (port_.write(bytes) != bytes.size()) return false;
  port_.flush();
  return true;
}

}  // namespace cal
