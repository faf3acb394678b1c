#pragma once

#include <QByteArray>
#include <QString>

namespace cal {

// One serial port as the station uses it. Implementations: QSerialPort, and the
// simulated devices of the virtual bench.
class SerialTransport {
 public:
  virtual ~SerialTransport() = default;

  // Chooses the port number (1 to 4) and the device it names; takes effect at the next Open.
  virtual void SetPort(int number, const QString& device) = 0;
  virtual int PortNumber() const = 0;
  virtual bool Open() = 0;
  // Why the last Open failed, in words an operator can act on.
  virtual QString OpenError() const { return QStringLiteral("the port could not be opened"); }
  virtual void Close() = 0;
  // Why the device went away while open (an adapter pulled or reset), in the system's
  // words; empty while it has not, and again once the port opens.
  virtual QString LostReason() const { return {}; }
  virtual bool IsOpen() const = 0;
  virtual void DiscardInput() = 0;
  virtual qint64 BytesWaiting() = 0;
  virtual QByteArray ReadAll() = 0;
  // The bytes waiting, left waiting.
  virtual QByteArray Peek() = 0;
  virtual bool Write(const QByteArray& bytes) = 0;
};

}  // namespace cal
