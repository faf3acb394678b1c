#include "link/qt_serial_transport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <vector>

#include <grp.h>
#include <sys/stat.h>

#include "base/gui_event_pump.h"
#include "link/port_diagnosis.h"
#include "link/supply_link.h"
#include "pseudo_terminal.h"
#include "support/scripted_transport.h"
#include "support/unprivileged_user.h"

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
// A reply left on the line for a station that died in the middle of an exchange is not taken
// as the reply to the next station's first command (every reply after would be one behind).
TEST_F(QtSerialTransportTest, BytesLeftOnTheLineBeforeThePortOpensAreNotTakenAsTheFirstReply) {
  device.Write("30303033OK\r");
  answer = "4005000OK\r";
  EXPECT_EQ(link.SendSupplyCommand(QStringLiteral("GMAX"), {}, 3, 3.0f), u"4005000OK\r");
}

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

// The adapter pulled while a reply is awaited (the device side of the pseudo-terminal gone):
// the wait ends with it, not at its time limit, and the port says why it went away.
TEST(QtSerialTransportLost, APulledAdapterEndsTheWaitAndSaysWhy) {
  auto device = std::make_unique<PseudoTerminal>();
  ASSERT_TRUE(device->ok());
  QSocketNotifier notifier(device->fd(), QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
    device->ReadAvailable();
    notifier.setEnabled(false);
    QTimer::singleShot(12, [&] { device.reset(); });  // pulled before it answers
  });
  GuiEventPump pump;
  RunFlags flags;
  Waiter waiter{pump, flags, test::EndProgramForTest};
  QtSerialTransport comm{QSerialPort::OneStop};
  comm.SetPort(1, device->device());
  SupplyLink link{comm, waiter};
  const double t0 = pump.Now();
  EXPECT_EQ(link.SendSupplyCommand(QStringLiteral("SESS"), {}, 3, 8.0f), QString());
  EXPECT_LT(pump.Now() - t0, 4.0);
  EXPECT_FALSE(comm.IsOpen());
  EXPECT_FALSE(comm.LostReason().isEmpty());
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

// Each cause of a refused open is told by the system's own error, for any path, with what
// to do about it.
TEST_F(QtSerialTransportTest, APortThatDoesNotOpenIsToldByItsCause) {
  const QByteArray device_path = device.device().toLocal8Bit();
  QtSerialTransport port(QSerialPort::OneStop);
  // Missing: a path Qt does not list, named as the operator wrote it.
  port.SetPort(1, QStringLiteral("/dev/serial/by-id/usb-FTDI_no_such_adapter-if00-port0"));
  ASSERT_FALSE(port.Open());
  EXPECT_TRUE(port.OpenError().startsWith(u"no such device: /dev/serial/by-id/usb-FTDI_no_such_adapter-if00-port0 does not exist"))
      << port.OpenError().toStdString();
  // Held: another opener has the port (here this very process, through a second port).
  {
    QSerialPort holder(device.device());
    ASSERT_TRUE(holder.open(QIODevice::ReadWrite));
    port.SetPort(1, device.device());
    ASSERT_FALSE(port.Open());
    EXPECT_TRUE(port.OpenError().startsWith(u"in use: this station itself")) << port.OpenError().toStdString();
    EXPECT_FALSE(port.OpenError().contains(u"permission", Qt::CaseInsensitive));
  }
  // Not allowed: the device's owner, group and mode, and the fix that fits them.
  if (geteuid() != 0) GTEST_SKIP() << "the permission cases need root to take a plain user's rights";
  const group* dialout = getgrnam("dialout");
  struct Case {
    gid_t gid;
    mode_t mode;
    const char* named;
    const char* advice;
  };
  std::vector<Case> cases{{0, 0600, "is crw-------, owner root, group root", "only root may open it"}};
  if (dialout != nullptr) {
    cases.push_back({dialout->gr_gid, 0660, "is crw-rw----, owner root, group dialout", "sudo adduser root dialout"});
  }
  for (const Case& c : cases) {
    ASSERT_EQ(chown(device_path.constData(), 0, c.gid), 0);
    ASSERT_EQ(chmod(device_path.constData(), c.mode), 0);
    bool opened = true;
    {
      test::AsUnprivilegedUser unprivileged;
      ASSERT_TRUE(unprivileged.ok());
      opened = port.Open();
    }
    EXPECT_FALSE(opened);
    const QString text = port.OpenError();
    EXPECT_TRUE(text.startsWith(QStringLiteral("permission denied: %1 %2").arg(device.device(), QLatin1String(c.named))))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String(c.advice))) << text.toStdString();
    EXPECT_FALSE(text.contains(u"in use")) << text.toStdString();
  }
}

TEST(PortDiagnosis, PermissionAdviceFitsWhatTheUserLacks) {
  PermissionFacts f{"/dev/ttyS0", "crw-rw----", "root", "dialout", true, "anna", false, false};
  const struct {
    bool group_may_use, in_group_now, in_group_later;
    const char* advice;
  } cases[] = {
      {true, false, false, "add the user to the group dialout (sudo adduser anna dialout) and log in again"},
      {true, false, true, "anna is in the group dialout since this login began: log out and in again"},
      {true, true, true, "the user is in dialout and still refused"},
      {false, true, true, "only root may open it: give the group dialout read and write (sudo chmod g+rw /dev/ttyS0"},
  };
  for (const auto& c : cases) {
    f.group_may_use = c.group_may_use;
    f.in_group_now = c.in_group_now;
    f.in_group_later = c.in_group_later;
    const QString text = PermissionAdvice(f);
    EXPECT_TRUE(text.startsWith(u"permission denied: /dev/ttyS0 is crw-rw----, owner root, group dialout, and this program runs as anna - "))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String(c.advice))) << text.toStdString();
    // Joining the group is advised only where the group may use the device and the user lacks it.
    EXPECT_EQ(text.contains(u"adduser"), c.group_may_use && !c.in_group_later) << text.toStdString();
  }
}

}  // namespace
}  // namespace cal
