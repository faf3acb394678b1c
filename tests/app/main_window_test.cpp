#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <map>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "base/gui_event_pump.h"
#include "link/qt_serial_transport.h"
#include "pseudo_terminal.h"
#include "report/result_dialog.h"
#include "support/scripted_transport.h"
#include "virtual_bench.h"

namespace cal {
namespace {

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.Attach(station);
    window.show();
    QApplication::setActiveWindow(&window);  // focus events need an active window
    ASSERT_TRUE(station.Start());
  }
  QLineEdit* Field(int index) {
    return window.findChild<QLineEdit*>(HeaderFields::ObjectName(index));
  }

  QTemporaryDir folder;
  VirtualEventPump pump;
  VirtualBench bench{pump, 1, 77};
  MainWindow window;
  Station station{folder.path(), bench.comm1(), bench.comm2(), pump, window,
                  test::EndProgramForTest};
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
  EXPECT_EQ(Field(4)->text(), bench.supply().Serial());
  EXPECT_EQ(Field(0)->text(), u"0000");
  EXPECT_EQ(Field(1)->text(), u"HP-34401A 6.5DMM SN:US36049566");
  for (const char* name : {"CmbCommPort", "CmbEqPort", "CmbModel", "CmbSpots"}) {
    auto* list = window.findChild<QComboBox*>(QLatin1String(name));
    ASSERT_NE(list, nullptr) << name;
    EXPECT_FALSE(list->accessibleName().isEmpty()) << name;
  }
  auto* model = window.findChild<QComboBox*>(QStringLiteral("CmbModel"));
  EXPECT_EQ(model->count(), 3);
  EXPECT_EQ(model->currentText(), u"KVR-1105");
  EXPECT_EQ(window.findChild<QComboBox*>(QStringLiteral("CmbSpots"))->currentText(), u"40");
  EXPECT_EQ(window.findChild<QComboBox*>(QStringLiteral("CmbCommPort"))->currentText(), u"COM1");
  EXPECT_EQ(window.findChild<QComboBox*>(QStringLiteral("CmbEqPort"))->currentText(), u"COM2");
  for (const char* name : {"FGridV", "FGridC"}) {
    auto* grid = window.findChild<QTableView*>(QLatin1String(name));
    ASSERT_NE(grid, nullptr) << name;
    EXPECT_EQ(grid->model()->rowCount(), 42) << name;
    EXPECT_EQ(grid->columnSpan(0, 1), 3) << name;
    EXPECT_EQ(grid->rowSpan(0, 0), 2) << name;
  }
  EXPECT_EQ(window.findChild<QPushButton*>(QStringLiteral("CmdReadSN"))->text(), u"Get SN");
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("StatusBar1.Panel2"))->text(),
            u"Will original base data write into KVR");
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Calibration 40V/5A (Equipment HP-34401A) V") +
                                      QLatin1String(CAL_VERSION));
}

TEST_F(MainWindowTest, ChoosingSpotsRebuildsTheTables) {
  auto* spots = window.findChild<QComboBox*>(QStringLiteral("CmbSpots"));
  spots->setFocus();
  QTest::keyClick(spots, Qt::Key_Up);  // "20"
  EXPECT_EQ(station.state().spots_index, 2);
  EXPECT_EQ(window.findChild<QTableView*>(QStringLiteral("FGridV"))->model()->rowCount(), 22);
}

TEST_F(MainWindowTest, WhileAStageRunsOnlyStopAndTheCloseBoxStart) {
  auto* main = window.findChild<QPushButton*>(QStringLiteral("Command1(1)"));
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->text(), u"Next   >");
  std::map<QString, bool> enabled_during_stage;
  pump.At(pump.Now() + 0.3, [&] {
    for (const char* name : {"CmbCommPort", "CmbEqPort", "CmbModel", "CmbSpots", "CmdReadSN",
                             "Command1(0)", "Command1(1)", "CekOnlyRead"}) {
      enabled_during_stage[QLatin1String(name)] =
          window.findChild<QWidget*>(QLatin1String(name))->isEnabled();
    }
    EXPECT_EQ(main->text(), u"Stop");
  });
  QTest::mouseClick(main, Qt::LeftButton);  // stage 1 on the simulated supply
  for (const auto& [name, enabled] : enabled_during_stage) {
    EXPECT_EQ(enabled, name == u"Command1(1)") << name.toStdString();
  }
  EXPECT_EQ(enabled_during_stage.size(), 8u);
  EXPECT_TRUE(window.findChild<QWidget*>(QStringLiteral("CmbCommPort"))->isEnabled());
  EXPECT_TRUE(window.findChild<QWidget*>(QStringLiteral("ImgPro(0)"))->isVisibleTo(&window));
  EXPECT_FALSE(window.findChild<QWidget*>(QStringLiteral("ImgPro(1)"))->isVisibleTo(&window));
  EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("ImgPro(0)"))->accessibleName(), u"Base stage passed");
}

TEST_F(MainWindowTest, OnlyReadTakesAwayTheFineSteps) {
  auto* only_read = window.findChild<QCheckBox*>(QStringLiteral("CekOnlyRead"));
  auto* small_cal = window.findChild<QCheckBox*>(QStringLiteral("CekSmallCal"));
  EXPECT_TRUE(small_cal->isEnabled());
  QTest::mouseClick(only_read, Qt::LeftButton);
  EXPECT_TRUE(station.wizard().only_read);
  EXPECT_FALSE(small_cal->isEnabled());
}

TEST(ResultDialogTest, VerdictAndChoices) {
  for (bool pass : {true, false}) {
    ResultDialog dialog(pass);
    auto* word = dialog.findChild<QLabel*>(QStringLiteral("Label1"));
    EXPECT_EQ(word->text(), pass ? u"PASS" : u"FAIL");
    EXPECT_EQ(word->palette().color(QPalette::WindowText), pass ? QColor(0, 128, 0) : QColor(192, 0, 0));
    EXPECT_EQ(dialog.windowTitle(), u"TESTED REPORT");
  }
  const struct {
    const char* button;  // nullptr: the close box
    int choice;
  } cases[] = {{"Command1(0)", 1}, {"Command1(1)", 2}, {nullptr, 0}};
  for (const auto& c : cases) {
    ResultDialog dialog(true);
    dialog.show();
    if (c.button != nullptr) {
      QTest::mouseClick(dialog.findChild<QPushButton*>(QLatin1String(c.button)), Qt::LeftButton);
    } else {
      dialog.close();
    }
    EXPECT_EQ(dialog.choice(), c.choice);
    EXPECT_FALSE(dialog.isVisible());
  }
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
      std::_Exit(received.endsWith("GMAX00\rENDS00\r") ? 0 : 3);
    });
    window.Attach(station);
    window.show();
    if (!station.Start()) std::_Exit(4);
    if (!received.contains("GMAX00\rSESS00\rGMAX00\r")) std::_Exit(5);
    window.close();
    std::_Exit(6);  // closing must not return
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace cal
