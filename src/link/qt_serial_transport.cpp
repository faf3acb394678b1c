#include "link/qt_serial_transport.h"

#include "base/logging.h"
#include <QFileInfo>
#include <QSerialPortInfo>

namespace cal {

QtSerialTransport::QtSerialTransport(QSerialPort::StopBits stop_bits) : stop_bits_(stop_bits) {
  // A vanished device (an unplugged adapter) closes the port; the next exchange reopens it.
  QObject::connect(&port_, &QSerialPort::errorOccurred, &port_, [this](QSerialPort::SerialPortError e) {
    if (e == QSerialPort::ResourceError && port_.isOpen()) {
      qCDebug(lcSerial) << "port" << port_.portName() << "lost:" << port_.errorString();
      port_.close();
    }
  });
}

void QtSerialTransport::SetPort(int number, const QString& device) {
  number_ = number;
  port_.setPortName(device);
}

bool QtSerialTransport::Open() {
  if (port_.isOpen()) return true;
  if (!port_.open(QIODevice::ReadWrite)) {
    open_error_ = port_.error();
    open_error_text_ = port_.errorString();
    qCDebug(lcSerial) << "cannot open" << port_.portName() << open_error_text_;
    return false;
  }
  const bool settings_ok = port_.setBaudRate(QSerialPort::Baud9600) &&
                           port_.setDataBits(QSerialPort::Data8) &&
                           port_.setParity(QSerialPort::NoParity) &&
                           port_.setStopBits(stop_bits_) &&
                           port_.setFlowControl(QSerialPort::NoFlowControl);
  if (!settings_ok) {
    qCDebug(lcSerial) << "line settings refused on" << port_.portName() << port_.errorString();
    port_.close();
    return false;
  }
  return true;
}

QString QtSerialTransport::OpenError() const {
  switch (open_error_) {
    case QSerialPort::DeviceNotFoundError:
      return QStringLiteral("no such device (is the adapter plugged in, and COMk in Calibration.ini right?)");
    case QSerialPort::PermissionError: {
      // Qt says the same for a device the user may not open and one another program holds.
      const QFileInfo device(QSerialPortInfo(port_.portName()).systemLocation());
      if (device.exists() && (!device.isReadable() || !device.isWritable())) {
        return QStringLiteral("permission denied: this user may not use %1; add the user to the dialout group "
                              "(sudo adduser <user> dialout) and log in again").arg(device.filePath());
      }
      return QStringLiteral("another program holds it (close that program, or choose another port) - %1")
          .arg(open_error_text_);
    }
    default:
      return open_error_text_.isEmpty() ? QStringLiteral("the port could not be opened") : open_error_text_;
  }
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
  if (port_.write(bytes) != bytes.size()) return false;
  port_.flush();
  return true;
}

}  // namespace cal
