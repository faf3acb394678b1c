#include "link/qt_serial_transport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>

#include "base/gui_event_pump.h"
#include "link/supply_link.h"
#include "pseudo_terminal.h"
#include "support/scripted_transport.h"

namespace cal {
namespace {

// The real transport against a pseudo-terminal, with a device side that answers each
// frame as soon as its carriage return is in.
class QtSerialTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device.ok());
    notifier = std::make_unique<QSocketNotifier>(device.fd(), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] {
      received += device.ReadAvailable();
      if (!received.endsWith('\r') || answer.isEmpty()) return;
      if (answer_after_ms == 0) {
        device.Write(answer);
      } else {
        QTimer::singleShot(answer_after_ms, [this] { device.Write(answer); });
      }
    });
    comm.SetPort(1, device.device());
  }

  PseudoTerminal device;
  std::unique_ptr<QSocketNotifier> notifier;
  QByteArray received;
  QByteArray answer;
  int answer_after_ms = 0;
  GuiEventPump pump;
  RunFlags flags;
  Waiter waiter{pump, flags, test::EndProgramForTest};
  QtSerialTransport comm{QSerialPort::OneStop};
  SupplyLink link{comm, waiter};
};

TEST_F(QtSerialTransportTest, ExchangesFramesOnARealPort) {
  answer = "OK\r";
  EXPECT_EQ(link.SendSupplyCommand(QStringLiteral("SESS"), {}, 3, 3.0f), u"OK\r");
  EXPECT_EQ(received, QByteArray("SESS00\r"));
}

// The wait wakes when the reply comes, not at its time limit (a 5 s limit against a reply
// 12 ms later leaves no doubt which ended it).
TEST_F(QtSerialTransportTest, AReplyArrivingLaterWakesTheWait) {
  answer = "OK\r";
  answer_after_ms = 12;
  for (int i = 0; i < 3; ++i) {
    const double t0 = pump.Now();
    EXPECT_EQ(link.SendSupplyCommand(QStringLiteral("SESS"), {}, 3, 5.0f), u"OK\r");
    EXPECT_LT(pump.Now() - t0, 2.5);
    received.clear();
  }
}

TEST_F(QtSerialTransportTest, LineSettingsOfBothPorts) {
  for (auto [stop_bits, two_stop] : {std::pair{QSerialPort::OneStop, false},
                                     std::pair{QSerialPort::TwoStop, true}}) {
    QtSerialTransport port(stop_bits);
    port.SetPort(2, device.device());
    ASSERT_TRUE(port.Open());
    termios tio{};
    const int fd = open(device.device().toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    close(fd);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ((tio.c_cflag & CSIZE), static_cast<tcflag_t>(CS8));
    EXPECT_EQ((tio.c_cflag & PARENB) != 0, false);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, two_stop);
    port.Close();
  }
}

TEST_F(QtSerialTransportTest, MissingDeviceGivesEmptyReplyAtOnce) {
  comm.SetPort(4, QStringLiteral("/dev/no-such-serial-port"));
  EXPECT_EQ(link.SendSupplyCommand(QStringLiteral("SESS"), {}, 3, 3.0f), QString());
  EXPECT_FALSE(comm.IsOpen());
}

}  // namespace
}  // namespace cal
