#include "app/station.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/fake_ui.h"
#include "support/scripted_transport.h"

namespace cal {
namespace {

using test::ProgramEnded;
using test::ScriptedTransport;

class StationTest : public ::testing::Test {
 protected:
  void WriteIni(const QByteArray& contents) {
    QFile file(QDir(folder.path()).filePath(QStringLiteral("Calibration.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
  }

  QTemporaryDir folder;
  VirtualEventPump pump;
  ScriptedTransport comm1{pump};
  ScriptedTransport comm2{pump};
  test::FakeUi ui;
  Station station{folder.path(), comm1, comm2, pump, ui, test::EndProgramForTest};
};

TEST_F(StationTest, StartUpSendsSessAndLeavesTheStationReady) {
  WriteIni("COM1 = /dev/pts/41\n");
  comm1.SetResponder(test::AnswerOk);
  ASSERT_TRUE(station.Start());
  EXPECT_EQ(comm1.written, QList<QByteArray>{"SESS00\r"});
  EXPECT_TRUE(comm2.written.isEmpty());
  EXPECT_EQ(comm1.device, u"/dev/pts/41");
  EXPECT_EQ(comm2.device, u"/dev/ttyS1");
  EXPECT_TRUE(QFile::exists(QDir(folder.path()).filePath(QStringLiteral("Calibration.dt"))));

  const StationState& s = station.state();
  EXPECT_EQ(s.status_prompt, u"Will original base data write into KVR");
  EXPECT_EQ(s.step_prompt.size(), 6);
  EXPECT_EQ(s.step_prompt[5], u"Calibration Current (Output voltage must is on)");
  EXPECT_EQ(s.model_names, (QStringList{"KVR-1010", "KVR-1105", "KVR-1203"}));
  EXPECT_EQ(s.progress_max, 10);
  EXPECT_EQ(s.chart_view, 2);
  EXPECT_TRUE(s.eeprom_read_pending);
  EXPECT_FALSE(s.meter_used);
  EXPECT_TRUE(station.flags().step_failed);
  EXPECT_FALSE(station.flags().closing);
  EXPECT_EQ(s.test_date, QDate::currentDate());
  // No serial number has been read: the field is empty and no client model is stored.
  EXPECT_EQ(station.header().text(HeaderFields::kSerial), QString());
  EXPECT_EQ(station.header().text(HeaderFields::kClientModel), u"0000");
  EXPECT_TRUE(ui.messages.isEmpty());
  EXPECT_EQ(station.WindowTitle(),
            QStringLiteral("Calibration  (Equipment HP-34401A) V") + QLatin1String(CAL_VERSION));
}

TEST_F(StationTest, StartUpWithoutASupplyStillCompletes) {
  comm1.missing_ports << 1;
  EXPECT_TRUE(station.Start());
  EXPECT_TRUE(ui.messages.isEmpty());
}

TEST_F(StationTest, OutOfRangeConfigurationIsNamedInOneMessage) {
  WriteIni("VLimit_OutDn = -1e40\nCalibr_Cycle = 70000\nCLimit_InUp = 0.02\n");
  ASSERT_TRUE(station.Start());
  ASSERT_EQ(ui.messages.size(), 1);
  EXPECT_TRUE(ui.messages[0].contains(u"VLimit_OutDn, Calibr_Cycle")) << ui.messages[0].toStdString();
  EXPECT_FLOAT_EQ(station.config().limits[kVLimitOutDn], -0.1f);
  EXPECT_EQ(station.config().calibr_cycle, 3);
  EXPECT_FLOAT_EQ(station.config().limits[kCLimitInUp], 0.02f);
}

TEST_F(StationTest, UnreadableRecordsStopTheStartWithAMessage) {
  QFile file(QDir(folder.path()).filePath(QStringLiteral("Calibration.dt")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(2048, 'z'));
  file.close();
  EXPECT_FALSE(station.Start());
  ASSERT_EQ(ui.messages.size(), 1);
  EXPECT_TRUE(ui.messages[0].contains(u"Calibration.dt"));
  EXPECT_TRUE(comm1.written.isEmpty());
}

TEST_F(StationTest, ClosingSendsEndsAndEndsTheProgram) {
  comm1.SetResponder(test::AnswerOk);
  ASSERT_TRUE(station.Start());
  EXPECT_THROW(station.Shutdown(), ProgramEnded);
  EXPECT_EQ(comm1.written.last(), QByteArray("ENDS00\r"));
  EXPECT_TRUE(station.flags().closing);
}

TEST_F(StationTest, ClosingWhileStartUpWaitsEndsTheProgramThere) {
  // The supply is silent: start-up waits 0.2 s for "SESS"; the window closes meanwhile.
  pump.At(0.05, [&] { station.Shutdown(); });
  EXPECT_THROW(station.Start(), ProgramEnded);
  EXPECT_EQ(comm1.written, (QList<QByteArray>{"SESS00\r", "ENDS00\r"}));
  EXPECT_NEAR(pump.Now(), 0.25, 1e-6);  // the end command's own wait, nothing after it
  EXPECT_EQ(station.header().text(HeaderFields::kSerial), u"00000000");  // start-up never finished
}

TEST_F(StationTest, HeaderEditsReachTheCoreAndRefreshTheWindow) {
  ASSERT_TRUE(station.Start());
  const int before = ui.refreshes;
  station.OnHeaderEdited(HeaderFields::kAmbient, QStringLiteral("23.9"));
  EXPECT_EQ(station.header().text(HeaderFields::kAmbient), u"23");
  station.OnHeaderEdited(HeaderFields::kEquipment, QStringLiteral(" DMM "));
  station.OnHeaderFocusLost(HeaderFields::kEquipment);
  EXPECT_EQ(station.header().equipment(), u"DMM");
  EXPECT_GT(ui.refreshes, before);
}

}  // namespace
}  // namespace cal
