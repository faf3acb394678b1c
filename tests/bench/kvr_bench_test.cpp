/*
 * Starts the kvr-bench program on a temporary Calibration.ini and state file, then waits for its
 * ready banner. It then talks to the program in real time through QtSerialTransport on the device
 * paths the program wrote into the ini. The checks cover three things: the rewrite kept the ini's
 * other records, the supply and meter answer as on the virtual bench, and the program's console
 * still takes commands on standard input.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "config/calibration_ini.h"
#include "base/gui_event_pump.h"
#include "link/port_exchange.h"
#include "link/qt_serial_transport.h"
#include "link/supply_link.h"
#include "support/scripted_transport.h"

namespace cal {
namespace {

// kvr-bench as a program, in real time, through QSerialPort on its pseudo-terminals.
TEST(KvrBench, ServesTheSupplyAndTheMeterOnPseudoTerminals) {
  QTemporaryDir folder;
  const QString ini = QDir(folder.path()).filePath(QStringLiteral("Calibration.ini"));
  QFile existing(ini);
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  // A stale COM1 path and one limit record, so the test can see which entries the bench replaces.
  existing.write("VLimit_InUp = 0.1\nCOM1 = /dev/old\n");
  existing.close();

  QProcess bench;
  bench.start(QStringLiteral(KVR_BENCH_PATH),
              {QStringLiteral("--model"), QStringLiteral("1"), QStringLiteral("--seed"),
               QStringLiteral("42"), QStringLiteral("--ini"), ini, QStringLiteral("--state"),
               QDir(folder.path()).filePath(QStringLiteral("bench.state"))});
  ASSERT_TRUE(bench.waitForStarted(10000));
  QByteArray banner;
  while (!banner.contains("ready\n") && bench.waitForReadyRead(10000)) banner += bench.readAll();
  ASSERT_TRUE(banner.contains("ready\n")) << banner.toStdString();

  const ConfigReadResult config = ReadCalibrationIni(folder.path());
  EXPECT_FLOAT_EQ(config.config.limits[kVLimitInUp], 0.1f);  // other records kept
  EXPECT_TRUE(banner.contains("supply: " + config.config.DeviceOf(1).toLocal8Bit()));
  EXPECT_TRUE(banner.contains("meter: " + config.config.DeviceOf(2).toLocal8Bit()));

  GuiEventPump pump;
  RunFlags flags{.closing = false, .step_failed = false};
  Waiter waiter(pump, flags, test::EndProgramForTest);
  QtSerialTransport comm1(QSerialPort::OneStop);
  // The supply port uses one stop bit, the meter's port two.
  QtSerialTransport comm2(QSerialPort::TwoStop);
  comm1.SetPort(1, config.config.DeviceOf(1));
  comm2.SetPort(2, config.config.DeviceOf(2));
  SupplyLink supply(comm1, waiter);
  PortExchange meter(comm2, waiter);

  EXPECT_EQ(supply.SendSupplyCommand(QStringLiteral("GMAX"), {}, 10, 1.0f), u"4005000OK\r");
  EXPECT_EQ(supply.SendSupplyCommand(QStringLiteral("VOLT"), QStringLiteral("120"), 3, 1.0f),
            u"OK\r");
  EXPECT_EQ(supply.SendSupplyCommand(QStringLiteral("GEEP"), {}, 1443, 3.0f).size(), 1443);
  meter.Exchange(":SYST:REM\n", [] { return false; }, 0.1f);
  meter.Exchange(":CONF:VOLT:DC 40,0.01\n", [] { return false; }, 0.1f);
  const QByteArray reading =
      meter.Exchange(":READ?\n", [&] { return comm2.BytesWaiting() >= 17; }, 1.0f);
  ASSERT_EQ(reading.size(), 17) << reading.toStdString();
  EXPECT_NEAR(reading.left(15).toDouble(), 12.0, 0.5);

  bench.write("short\nstatus\n");
  QByteArray answer;
  while (!answer.contains("remote)") && bench.waitForReadyRead(10000)) answer += bench.readAll();
  EXPECT_TRUE(answer.contains("terminals shorted")) << answer.toStdString();
  bench.kill();
  bench.waitForFinished(10000);
}

}  // namespace
}  // namespace cal
