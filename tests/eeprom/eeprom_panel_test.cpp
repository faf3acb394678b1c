#include "eeprom/eeprom_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "app/main_window.h"
#include "support/scripted_transport.h"
#include "virtual_bench.h"

namespace cal {
namespace {

// The editor's panel in the real window, on the simulated bench.
class EepromPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.Attach(station);
    window.resize(1200, 900);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(station.Start());
    bench.supply().eeprom()[60][0] = 5;
  }
  QTableView* Grid() { return window.findChild<QTableView*>(QStringLiteral("FGridEEP")); }
  QString Shown(int address, int byte) { return Grid()->model()->index(address, byte).data().toString(); }
  // Puts the grid's current cell on an address and byte and presses a key there.
  void KeyOnCell(int address, int byte, Qt::Key key) {
    Grid()->setFocus();
    Grid()->setCurrentIndex(Grid()->model()->index(address, byte));
    QTest::keyClick(Grid(), key);
  }
  // The in-place editor while it is open (a closed one is gone once deferred deletes ran).
  QLineEdit* Td() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return Grid()->findChild<QLineEdit*>(QStringLiteral("TD"));
  }

  QTemporaryDir folder;
  VirtualEventPump pump;
  VirtualBench bench{pump, 1, 78};
  MainWindow window;
  Station station{folder.path(), bench.comm1(), bench.comm2(), pump, window, test::EndProgramForTest};
};

TEST_F(EepromPanelTest, TickingEepShowsTheUnitsMemoryAndEnterEditsACell) {
  auto* panel = window.findChild<QWidget*>(QStringLiteral("PEEP"));
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->isVisible());
  auto* eep = window.findChild<QCheckBox*>(QStringLiteral("CekEEP"));
  ASSERT_TRUE(eep->isEnabled());
  eep->click();  // the unit is new to the editor: it is read first
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(Grid()->model()->headerData(0, Qt::Horizontal).toString(), u"Add");
  EXPECT_EQ(Grid()->model()->headerData(4, Qt::Horizontal).toString(), u"ED4");
  EXPECT_EQ(Shown(60, 1), u"5");
  for (const char* name : {"CmdRead", "CmdWrite", "CmdWrite_a_R", "CmdClear", "CmdRestore", "Chk_HEX"}) {
    EXPECT_NE(panel->findChild<QWidget*>(QLatin1String(name)), nullptr) << name;
  }

  // Enter opens TD; Escape drops what was typed.
  KeyOnCell(60, 1, Qt::Key_Return);
  ASSERT_NE(Td(), nullptr);
  QTest::keyClicks(Td(), QStringLiteral("9"));
  QTest::keyClick(Td(), Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(Shown(60, 1), u"5");
  // Enter in TD adds the typed amount.
  KeyOnCell(60, 1, Qt::Key_Return);
  ASSERT_NE(Td(), nullptr);
  QTest::keyClicks(Td(), QStringLiteral("-3"));
  QTest::keyClick(Td(), Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(Shown(60, 1), u"2");
  EXPECT_EQ(bench.supply().eeprom()[60][0], 5);  // not written until the operator writes
  // Leaving TD for another control drops what was typed.
  KeyOnCell(60, 1, Qt::Key_Return);
  ASSERT_NE(Td(), nullptr);
  QTest::keyClicks(Td(), QStringLiteral("4"));
  window.findChild<QWidget*>(QStringLiteral("TxtH(3)"))->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(Td(), nullptr);
  EXPECT_EQ(Shown(60, 1), u"2");

  // No editor on a protected row, nor in the raw view.
  KeyOnCell(20, 1, Qt::Key_Return);
  EXPECT_EQ(Td(), nullptr);
  window.findChild<QCheckBox*>(QStringLiteral("Chk_HEX"))->click();
  EXPECT_EQ(Shown(60, 1), u"02");
  KeyOnCell(60, 1, Qt::Key_Return);
  EXPECT_EQ(Td(), nullptr);

  eep->click();
  EXPECT_FALSE(panel->isVisible());
}

}  // namespace
}  // namespace cal
