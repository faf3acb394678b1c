#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include "base/gui_event_pump.h"
#include "link/qt_serial_transport.h"
#include "pseudo_terminal.h"
#include "support/scripted_transport.h"

namespace cal {
namespace {

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    comm1.SetResponder(test::AnswerOk);
    window.Attach(&station);
    window.show();
    QApplication::setActiveWindow(&window);  // focus events need an active window
    ASSERT_TRUE(station.Start());
  }
  QLineEdit* Field(int index) {
    return window.findChild<QLineEdit*>(HeaderFields::ObjectName(index));
  }

  QTemporaryDir folder;
  VirtualEventPump pump;
  test::ScriptedTransport comm1{pump};
  test::ScriptedTransport comm2{pump};
  MainWindow window;
  Station station{folder.path(), comm1, comm2, pump, window, test::EndProgramForTest};
};

TEST_F(MainWindowTest, ControlsCarryTheirNamesAndCaptions) {
  for (int i = 0; i < HeaderFields::kCount; ++i) {
    QLineEdit* edit = Field(i);
    ASSERT_NE(edit, nullptr) << i;
    const QString caption = QLatin1String(HeaderFields::kDefinitions[i].caption);
    EXPECT_EQ(edit->accessibleName(), caption);
    bool has_buddy_label = false;
    for (QLabel* label : window.findChildren<QLabel*>()) {
      if (label->buddy() == edit && label->text() == caption) has_buddy_label = true;
    }
    EXPECT_TRUE(has_buddy_label) << caption.toStdString();
  }
  EXPECT_EQ(Field(4)->text(), QString());
  EXPECT_EQ(Field(0)->text(), u"0000");
  EXPECT_EQ(Field(1)->text(), u"HP-34401A 6.5DMM SN:US36049566");
  for (const char* name : {"CmbCommPort", "CmbEqPort", "CmbModel", "CmbSpots"}) {
    auto* list = window.findChild<QComboBox*>(QLatin1String(name));
    ASSERT_NE(list, nullptr) << name;
    EXPECT_FALSE(list->accessibleName().isEmpty()) << name;
  }
  EXPECT_EQ(window.findChild<QComboBox*>(QStringLiteral("CmbModel"))->count(), 3);
  EXPECT_EQ(window.findChild<QPushButton*>(QStringLiteral("CmdReadSN"))->text(), u"Get SN");
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("StatusBar1.Panel2"))->text(),
            u"Will original base data write into KVR");
  EXPECT_TRUE(window.windowTitle().startsWith(u"Calibration "));
}

TEST_F(MainWindowTest, TypingInTheAmbientFieldKeepsWholeDegrees) {
  QLineEdit* ambient = Field(HeaderFields::kAmbient);
  ambient->setFocus();
  ambient->clear();
  station.OnHeaderEdited(HeaderFields::kAmbient, QString());
  QTest::keyClicks(ambient, QStringLiteral("2a"));
  EXPECT_EQ(ambient->text(), u"2");
  QTest::keyClicks(ambient, QStringLiteral(".5"));
  EXPECT_EQ(ambient->text(), u"25");
  EXPECT_EQ(station.header().ambient(), u"25");
}

TEST_F(MainWindowTest, LeavingAFieldTrimsIt) {
  QLineEdit* tester = Field(HeaderFields::kTester);
  tester->setFocus();
  tester->selectAll();
  QTest::keyClicks(tester, QStringLiteral("  ABC "));
  Field(HeaderFields::kEquipment)->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(tester->text(), u"ABC");
  EXPECT_EQ(station.header().tester(), u"ABC");
}

// The whole program against a pseudo-terminal supply: start-up sends "SESS", closing the
// window sends "ENDS" and ends the process.
TEST(MainWindowProgramDeathTest, ClosingTheWindowSendsEndsAndExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    PseudoTerminal supply;
    QByteArray received;
    QSocketNotifier notifier(supply.fd(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
      received += supply.ReadAvailable();
      if (received.endsWith('\r')) supply.Write("OK\r");
    });
    QTemporaryDir folder;
    QFile ini(QDir(folder.path()).filePath(QStringLiteral("Calibration.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write("COM1 = " + supply.device().toLocal8Bit() + "\n");
    ini.close();

    GuiEventPump pump;
    QtSerialTransport comm1(QSerialPort::OneStop);
    QtSerialTransport comm2(QSerialPort::TwoStop);
    MainWindow window;
    Station station(folder.path(), comm1, comm2, pump, window, [&] {
      station.ReleaseResources();
      received += supply.ReadAvailable();
      std::_Exit(received == "SESS00\rENDS00\r" ? 0 : 3);
    });
    window.Attach(&station);
    window.show();
    if (!station.Start()) std::_Exit(4);
    if (received != "SESS00\r") std::_Exit(5);
    window.close();
    std::_Exit(6);  // closing must not return
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace cal
