/*
 * Drives the main window through its widgets, looked up by object name, while a Station runs on a
 * simulated bench and a virtual event pump. One fixture attaches the window before start-up; a
 * second also runs Station::Start, so each test begins with the tables built and the devices
 * answering. Tests act as the operator does, with key presses, clicks and accessibility actions,
 * then check the widgets and the station's state: status bar, header fields, the test grids and
 * their headings, the charts, browsing stored units, the tool panels, help, the report menus and
 * the state of controls during a stage. Scheduling events on the pump observes the window while a
 * blocking call is still running. A death test runs the whole program against pseudo-terminals to
 * check what is sent at start-up and at close.
 */
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QTableWidget>
#include <QComboBox>
#include <QCompleter>
#include <QAbstractItemView>
#include <functional>
#include <map>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTableView>
#include <QTextBrowser>
#include <QToolButton>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include "base/gui_event_pump.h"
#include "link/qt_serial_transport.h"
#include "pseudo_terminal.h"
#include "report/result_dialog.h"
#include "support/scripted_transport.h"
#include "stored/unit_trace.h"
#include "support/station_peer.h"
#include "virtual_bench.h"
#include "records/records.h"

namespace cal {
namespace {

// A window on a station whose start-up has not run yet.
class MainWindowBeforeStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The window is attached before it is shown, so its controls exist with the station's state
    // from the first paint.
    window.Attach(station);
    window.show();
    QApplication::setActiveWindow(&window);  // focus events need an active window
  }
  // Header fields are found by the object name their index gives.
  QLineEdit* Field(int index) {
    return window.findChild<QLineEdit*>(HeaderFields::ObjectName(index));
  }

  // Members are built in the order declared: the folder, pump, bench and window must exist before
  // the station, which takes all four; the station is destroyed first.
  QTemporaryDir folder;
  VirtualEventPump pump;
  VirtualBench bench{pump, 1, 77};
  MainWindow window;
  Station station{folder.path(), bench.comm1(), bench.comm2(), pump, window,
                  test::EndProgramForTest};
};

class MainWindowTest : public MainWindowBeforeStartTest {
 protected:
  // A failed start ends the test here instead of letting each later check fail on its own.
  void SetUp() override {
    MainWindowBeforeStartTest::SetUp();
    ASSERT_TRUE(station.Start());
  }
};

// Before any stage the window says what the report will: each table's lowest TUR, amber
// below 4:1 (the default 1 mOhm shunt) and plain with a shunt that lifts it.
TEST_F(MainWindowBeforeStartTest, TheStatusBarGivesEachTablesLowestTurBeforeItIsMeasured) {
  // An empty ini leaves the defaults, whose lowest voltage TUR is below 4:1 and is shown in amber;
  // a meter model with no accuracy data gives no U, so no TUR and no amber.
  const struct {
    const char* ini;
    const char* text;
    bool amber;
  } cases[] = {
      {"", "Lowest TUR: voltage 3.9:1 at 1.0 V, current 1.0:1 at 0.63 A", true},
      {"MeterModel = XQ-0000\n", "TUR: U not known for XQ-0000", false},
  };
  auto* label = window.findChild<QLabel*>(QStringLiteral("StatusBar1.Tur"));
  ASSERT_NE(label, nullptr);
  for (const auto& c : cases) {
    // Each case writes its own ini before Start reads it; ReleaseResources frees the ports so the
    // next Start can open them again.
    QFile ini(QDir(folder.path()).filePath(QStringLiteral("Calibration.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(c.ini);
    ini.close();
    ASSERT_TRUE(station.Start());
    EXPECT_TRUE(label->isVisible()) << c.ini;
    EXPECT_EQ(label->text(), QLatin1String(c.text));
    // Amber is recognised by its colour in the label's style sheet.
    EXPECT_EQ(label->styleSheet().contains(u"#ffbf00"), c.amber) << c.ini;
    station.ReleaseResources();
  }
}

TEST_F(MainWindowBeforeStartTest, TheStatusBarNamesTheMeterAndWarnsOfADueDateInAmber) {
  // A fixed today keeps the days-left count in the expected text the same on every run.
  station.SetToday([] { return QDate(2026, 3, 7); });
  QFile ini(QDir(folder.path()).filePath(QStringLiteral("Calibration.ini")));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write("MeterCalDue = 2026-03-17\n");
  ini.close();
  auto* label = window.findChild<QLabel*>(QStringLiteral("StatusBar1.Reference"));
  ASSERT_NE(label, nullptr);
  // The label stays hidden until Start has read the configuration.
  EXPECT_FALSE(label->isVisible());
  ASSERT_TRUE(station.Start());
  EXPECT_TRUE(label->isVisible());
  // A reference without a due date is named too.
  EXPECT_EQ(label->text(), u"The reference meter's calibration is due on 2026-03-17 (MeterCalDue): 10 days left. "
                           u"No due date set for the shunt (ShuntCalDue).");
  EXPECT_TRUE(label->styleSheet().contains(u"#ffbf00"));
  // The core keeps what the meter said it is; the window shows it beside the warning.
  StationCore& core = test::StationPeer::Core(station);
  // Once the meter's identity is known and no reference check is pending, Changed() redraws the
  // label: it names the meter and drops the warning's style.
  core.wizard_state.meter_identity = MeterIdentity::Parse(QStringLiteral("HEWLETT-PACKARD,34401A,0,11-5-2"));
  core.wizard_state.reference_checks = {};
  core.Changed();
  EXPECT_EQ(label->text(), u"Meter: HEWLETT-PACKARD 34401A, firmware 11-5-2");
  EXPECT_TRUE(label->styleSheet().isEmpty());
}

TEST_F(MainWindowBeforeStartTest, ShowsConnectingUntilStartHasRun) {
  auto* prompt = window.findChild<QLabel*>(QStringLiteral("StatusBar1.Panel2"));
  // These controls must stay disabled for as long as the devices are being reached.
  const char* const operator_controls[] = {"TxtH(4)", "TxtH(0)", "CmbModel", "CmdReadSN", "Command1(1)"};
  auto expect_connecting = [&] {
    EXPECT_EQ(prompt->text(), u"Connecting to the supply and the meter…");
    for (const char* name : operator_controls) {
      EXPECT_FALSE(window.findChild<QWidget*>(QLatin1String(name))->isEnabled()) << name;
    }
  };
  expect_connecting();
  bool seen_while_starting = false;  // start-up waits for the devices: still connecting
  // The pump runs this event while Start waits on the devices, so the check sees the window in the
  // middle of start-up.
  pump.At(pump.Now(), [&] {
    seen_while_starting = true;
    expect_connecting();
  });
  ASSERT_TRUE(station.Start());
  EXPECT_TRUE(seen_while_starting);
  // After start the prompt asks about writing the base data, and the controls come on.
  EXPECT_EQ(prompt->text(), u"Will original base data write into KVR");
  for (const char* name : operator_controls) {
    EXPECT_TRUE(window.findChild<QWidget*>(QLatin1String(name))->isEnabled()) << name;
  }
  // The serial field holds what the simulated supply reported at start-up.
  EXPECT_EQ(Field(4)->text(), bench.supply().Serial());
  EXPECT_TRUE(window.findChild<QWidget*>(QStringLiteral("Check_SNs"))->isEnabled());
  EXPECT_FALSE(window.findChild<QWidget*>(QStringLiteral("Cmb_SNs"))->isVisible());  // until browsing
}

TEST_F(MainWindowTest, ControlsCarryTheirNamesAndCaptions) {
  // Each header field carries its caption as its accessible name and has a label with that caption
  // as its buddy, so screen readers and mnemonics reach it.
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
  // Three unit models are offered, with the first configured one chosen.
  EXPECT_EQ(model->count(), 3);
  EXPECT_EQ(model->currentText(), u"KVR-1105");
  EXPECT_EQ(window.findChild<QComboBox*>(QStringLiteral("CmbSpots"))->currentText(), u"40");
  // Each port entry names its device.
  EXPECT_TRUE(window.findChild<QComboBox*>(QStringLiteral("CmbCommPort"))->currentText().startsWith(u"COM1 ("));
  EXPECT_TRUE(window.findChild<QComboBox*>(QStringLiteral("CmbEqPort"))->currentText().startsWith(u"COM2 ("));
  // 42 model rows are the two heading rows plus the default 40 spots.
  for (const char* name : {"FGridV", "FGridC"}) {
    auto* grid = window.findChild<QTableView*>(QLatin1String(name));
    ASSERT_NE(grid, nullptr) << name;
    EXPECT_EQ(grid->model()->rowCount(), 42) << name;
    auto* heading = grid->findChild<QTableView*>(QLatin1String(name) + QStringLiteral("Heading"));
    ASSERT_NE(heading, nullptr) << name;
    // The spans match the layout: the row 0 cell over Setting covers three columns and Step covers
    // both heading rows.
    EXPECT_EQ(heading->columnSpan(0, 1), 3) << name;
    EXPECT_EQ(heading->rowSpan(0, 0), 2) << name;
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
  // Key_Up selects the previous entry, "20" at index 2, and the grid becomes 2 + 20 = 22 rows.
  QTest::keyClick(spots, Qt::Key_Up);  // "20"
  EXPECT_EQ(station.state().spots_index, 2);
  EXPECT_EQ(window.findChild<QTableView*>(QStringLiteral("FGridV"))->model()->rowCount(), 22);
}

TEST_F(MainWindowTest, HeadingsStayAboveTheRowsWhenTheLastSpotIsMeasured) {
  window.resize(900, 600);
  // Pending layout events are processed so the sizes below are the new ones.
  QApplication::processEvents();  // the layout follows the new size
  const struct {
    TestTable* table;
    const char* heading;
  } cases[] = {{&station.voltage_table(), "Voltage (V)"}, {&station.current_table(), "Current (A)"}};
  for (const auto& c : cases) {
    const QString name = c.table->ObjectName();
    auto* grid = window.findChild<QTableView*>(name);
    auto* heading = grid->findChild<QTableView*>(name + QStringLiteral("Heading"));
    ASSERT_NE(heading, nullptr) << name.toStdString();
    ASSERT_EQ(c.table->spots(), 40);
    // Spot 39 is model row 41; the grid makes it current and scrolls to it.
    c.table->SetCurrentSpot(39);
    const QModelIndex last = c.table->index(41, TestTable::kSetting);
    EXPECT_EQ(grid->currentIndex(), last);
    EXPECT_GT(grid->verticalScrollBar()->value(), 0) << "the rows scrolled";
    EXPECT_TRUE(grid->viewport()->rect().contains(grid->visualRect(last)));
    // The grid never shows the heading rows itself; the heading view shows them.
    EXPECT_TRUE(grid->isRowHidden(0) && grid->isRowHidden(1));

    EXPECT_TRUE(heading->isVisible());
    const struct {
      int row, column;
      QString text;
    } cells[] = {{0, TestTable::kStep, QStringLiteral("Step")},
                 {0, TestTable::kSetting, QLatin1String(c.heading)},
                 {1, TestTable::kSetting, QStringLiteral("Setting")},
                 {1, TestTable::kOutput, QStringLiteral("Output")}};
    for (const auto& cell : cells) {
      const QModelIndex index = c.table->index(cell.row, cell.column);
      // The heading texts come from the model; only their placement is the heading view's.
      EXPECT_EQ(index.data().toString(), cell.text);
      const QRect rect = heading->visualRect(index);
      EXPECT_FALSE(rect.isEmpty()) << cell.text.toStdString();
      EXPECT_TRUE(heading->viewport()->rect().contains(rect)) << cell.text.toStdString();
    }
    // Inside the grid's frame, above the rows, and in step with their columns.
    const QRect shown(heading->mapTo(grid, QPoint()), heading->size());
    EXPECT_TRUE(grid->rect().contains(shown));
    // Its bottom lies above the top of the rows' viewport, so scrolling the rows cannot move or
    // cover it.
    EXPECT_LT(shown.bottom(), grid->viewport()->geometry().top());
    const int heading_left = heading->viewport()->mapTo(grid, QPoint()).x();
    const int rows_left = grid->viewport()->mapTo(grid, QPoint()).x();
    for (int column = 0; column < TestTable::kColumns; ++column) {
      // Same left edge and width for every column, so each heading sits over its column.
      EXPECT_EQ(heading_left + heading->columnViewportPosition(column),
                rows_left + grid->columnViewportPosition(column)) << column;
      EXPECT_EQ(heading->columnWidth(column), grid->columnWidth(column)) << column;
    }
  }
}

TEST_F(MainWindowTest, KeysMoveThroughTheSpotRowsOnly) {
  auto* grid = window.findChild<QTableView*>(QStringLiteral("FGridV"));
  grid->setFocus();
  // Up from spot 0 stays put because rows 0 and 1 are hidden; Page Up from 3 and Ctrl+Home both
  // stop at spot 0, and Ctrl+End reaches spot 39.
  const struct {
    int from_spot;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int to_spot;
  } cases[] = {{0, Qt::Key_Up, Qt::NoModifier, 0},
               {0, Qt::Key_Down, Qt::NoModifier, 1},
               {3, Qt::Key_PageUp, Qt::NoModifier, 0},
               {39, Qt::Key_Home, Qt::ControlModifier, 0},
               {0, Qt::Key_End, Qt::ControlModifier, 39}};
  for (const auto& c : cases) {
    station.voltage_table().SetCurrentSpot(c.from_spot);
    QTest::keyClick(grid, c.key, c.modifiers);
    // The grid's row counts the headings, so spot n is row n + 2.
    EXPECT_EQ(grid->currentIndex().row(), c.to_spot + TestTable::kHeaderRows)
        << c.from_spot << " key " << c.key;
    EXPECT_TRUE(grid->viewport()->rect().contains(grid->visualRect(grid->currentIndex())))
        << c.from_spot << " key " << c.key;
  }
}

TEST_F(MainWindowTest, ADoubleClickOrTheChartToolEnlargesAChartAndRestoresTheView) {
  auto* voltage_chart = window.findChild<QWidget*>(QStringLiteral("PVV"));
  auto* current_chart = window.findChild<QWidget*>(QStringLiteral("PCV"));
  auto* tool = window.findChild<QAction*>(QStringLiteral("ChartTool"));
  ASSERT_TRUE(voltage_chart && current_chart && tool);
  EXPECT_FALSE(voltage_chart->accessibleName().isEmpty());
  // The grid, its frame and the spots list are shown only in the two-chart view; Stop stays
  // visible in every view, and the tool's caption says which way it will switch.
  auto expect_view = [&](ChartView view, const char* caption) {
    EXPECT_EQ(station.state().chart_view, view);
    const bool both = view == ChartView::kBoth;
    EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("FGridVFrame"))->isVisible(), both);
    EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("CmbSpots"))->isVisible(), both);
    EXPECT_TRUE(window.findChild<QWidget*>(QStringLiteral("Command1(1)"))->isVisible());  // Stop stays
    EXPECT_EQ(voltage_chart->isVisible(), both || view == ChartView::kVoltage);
    EXPECT_EQ(current_chart->isVisible(), both || view == ChartView::kCurrent);
    EXPECT_EQ(tool->text(), QLatin1String(caption));
  };
  expect_view(ChartView::kBoth, "Max");
  // A double click on a chart enlarges it, and a second double click restores both.
  QTest::mouseDClick(voltage_chart, Qt::LeftButton);
  expect_view(ChartView::kVoltage, "Primal");
  QTest::mouseDClick(voltage_chart, Qt::LeftButton);
  expect_view(ChartView::kBoth, "Max");

  // With the tool on, a single click enlarges; "Primal" on the tool bar goes back.
  EXPECT_EQ(current_chart->cursor().shape(), Qt::ArrowCursor);
  tool->trigger();
  EXPECT_EQ(current_chart->cursor().shape(), Qt::BitmapCursor);
  QTest::mouseClick(current_chart, Qt::LeftButton);
  expect_view(ChartView::kCurrent, "Primal");
  // Triggering the tool while a chart is enlarged goes back to both charts and leaves the tool
  // checked.
  tool->trigger();
  expect_view(ChartView::kBoth, "Max");
  EXPECT_TRUE(tool->isChecked());
}

TEST_F(MainWindowTest, TheRangeBoxesRescaleTheChart) {
  // LV(0) and LV(1) are the voltage chart's upper and lower bounds, and LVA is its zero label.
  auto* upper = window.findChild<QLineEdit*>(QStringLiteral("LV(0)"));
  auto* lower = window.findChild<QLineEdit*>(QStringLiteral("LV(1)"));
  auto* zero = window.findChild<QLabel*>(QStringLiteral("LVA"));
  ASSERT_TRUE(upper && lower && zero);
  EXPECT_EQ(upper->text(), u"0.5V");
  EXPECT_TRUE(zero->isVisible());
  // Typing "1" and Enter in each box: the upper becomes 1.0V, while the lower, typed equal to it,
  // is shown as 0.9V below it.
  for (QLineEdit* box : {upper, lower}) {
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("1"));
    QTest::keyClick(box, Qt::Key_Return);
  }
  EXPECT_EQ(upper->text(), u"1.0V");
  EXPECT_EQ(lower->text(), u"0.9V");
  // With the lower bound above 0, the zero label has no place on the chart and is hidden.
  EXPECT_FALSE(zero->isVisible());  // zero lies below the chart
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("LVT(1)"))->text(), u"40.0V");
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("LCT(0)"))->text(), u"0.13A");
}

TEST_F(MainWindowTest, WorkingInATestTable) {
  auto* grid = window.findChild<QTableView*>(QStringLiteral("FGridV"));
  auto* eeprom = window.findChild<QTableView*>(QStringLiteral("FGridEEP"));
  ASSERT_TRUE(grid && eeprom);
  grid->setFocus();
  // A click on setting 1.0 V of the 40 V unit: address 59, byte 2 (ten tenths, eight to an address).
  const QModelIndex setting = grid->model()->index(TestTable::kHeaderRows, TestTable::kSetting);
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(setting).center());
  // Clicking the Setting cell makes the EEPROM table's current cell follow the spot's setting.
  EXPECT_EQ(station.eeprom().current_row(), 60);
  EXPECT_EQ(station.eeprom().current_column(), 2);
  EXPECT_EQ(eeprom->currentIndex(), eeprom->model()->index(59, 2));

  // An Output typed by hand: Enter confirms 12 as 12.00; Delete empties the cell.
  const QModelIndex output = grid->model()->index(TestTable::kHeaderRows + 1, TestTable::kOutput);
  grid->setCurrentIndex(output);
  QTest::keyClicks(grid, QStringLiteral("12"));
  // Typed text is shown as it was typed until it is confirmed.
  EXPECT_EQ(output.data().toString(), u"12");
  QTest::keyClick(grid, Qt::Key_Return);
  // Enter formats the value in the voltage format with two decimals.
  EXPECT_EQ(output.data().toString(), u"12.00");
  // With no Display value the band judgement fails, so the cell turns the fail colour.
  EXPECT_EQ(output.data(Qt::ForegroundRole).value<QColor>(), TestTable::kFail);  // no Display to match
  QTest::keyClick(grid, Qt::Key_Delete);
  EXPECT_EQ(output.data().toString(), u"");
  // Leaving a typed cell confirms it.
  QTest::keyClicks(grid, QStringLiteral("7."));
  QTest::keyClick(grid, Qt::Key_Down);
  EXPECT_EQ(output.data().toString(), u"7.00");
}

TEST_F(MainWindowTest, AStoredUnitTypedIntoTheListIsLoadedWithEnter) {
  {
    Records stored;
    ASSERT_TRUE(stored.OpenOrCreate(QDir(folder.path()).filePath(QStringLiteral("Calibration.dt"))));
    const UnitRecords::UnitRow unit{QStringLiteral("KV1010-000042"), QStringLiteral("PSU"), QStringLiteral("20"),
                                  QStringLiteral("10"), QStringLiteral("DMM"), QStringLiteral("23"),
                                  QStringLiteral("QA1"), QDate(2026, 2, 3)};
    // One unit saved as passed with a single row of voltage and current values.
    ASSERT_TRUE(stored.units.SaveUnitReport(unit, true, {{QStringLiteral("1"), QStringLiteral("1.0"), QStringLiteral("1.00"),
                                                    QStringLiteral("1.01"), QStringLiteral("0.25"), QStringLiteral("0.250"),
                                                    QStringLiteral("0.251")}}));
  }
  auto* browse = window.findChild<QCheckBox*>(QStringLiteral("Check_SNs"));
  auto* list = window.findChild<QComboBox*>(QStringLiteral("Cmb_SNs"));
  auto* print = window.findChild<QPushButton*>(QStringLiteral("CmdPrint"));
  ASSERT_TRUE(browse && list && print);
  // Browsing hides Print until a unit is loaded and disables the controls that would start or
  // change a run.
  QTest::mouseClick(browse, Qt::LeftButton);
  EXPECT_TRUE(list->isVisible());
  EXPECT_FALSE(print->isVisible());
  EXPECT_FALSE(window.findChild<QWidget*>(QStringLiteral("CmbSpots"))->isEnabled());
  EXPECT_FALSE(window.findChild<QWidget*>(QStringLiteral("Command1(1)"))->isEnabled());
  EXPECT_FALSE(window.findChild<QWidget*>(QStringLiteral("CekEEP"))->isEnabled());
  EXPECT_TRUE(Field(HeaderFields::kTester)->isEnabled());  // a reprint may need its tester
  EXPECT_EQ(list->count(), 1);
  list->setFocus();
  list->lineEdit()->clear();
  // A serial typed into the list's edit field and confirmed with Enter loads that unit: its
  // header, its one spot and its stored verdict.
  QTest::keyClicks(list->lineEdit(), QStringLiteral("KV1010-000042"));
  QTest::keyClick(list->lineEdit(), Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(window.findChild<QLineEdit*>(HeaderFields::ObjectName(HeaderFields::kClientModel))->text(), u"PSU");
  EXPECT_EQ(station.voltage_table().spots(), 1);
  EXPECT_TRUE(print->isVisible());
  EXPECT_EQ(list->count(), 1);  // typing never adds an entry
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("LabStoredResult"))->text(), u"PASS · 2026/02/03");
  // A reprint keeps the stored serial read-only, while the tester field stays editable.
  EXPECT_TRUE(Field(HeaderFields::kSerial)->isReadOnly());  // a reprint keeps its own number
  EXPECT_FALSE(Field(HeaderFields::kTester)->isReadOnly());
  // A number that is not stored: the list names the unit shown again.
  list->lineEdit()->clear();
  // An unknown number loads nothing and the list shows the unit already loaded again.
  QTest::keyClicks(list->lineEdit(), QStringLiteral("NOPE"));
  QTest::keyClick(list->lineEdit(), Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(list->currentText(), u"KV1010-000042");
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("LabStoredResult"))->text(), u"PASS · 2026/02/03");
  // Leaving browsing hides Print and the list and makes the serial editable again.
  QTest::mouseClick(browse, Qt::LeftButton);
  EXPECT_FALSE(list->isVisible());
  EXPECT_FALSE(print->isVisible());
  EXPECT_TRUE(window.findChild<QWidget*>(QStringLiteral("CmbSpots"))->isEnabled());
  EXPECT_FALSE(Field(HeaderFields::kSerial)->isReadOnly());
}

TEST_F(MainWindowTest, TheStoredUnitsComeAPageAtATimeAndTypingOffersTheNumbersThatContainIt) {
  {
    Records stored;
    ASSERT_TRUE(stored.OpenOrCreate(QDir(folder.path()).filePath(QStringLiteral("Calibration.dt"))));
    // 250 units named U-000 to U-249, the number padded to three digits.
    for (int unit = 0; unit < 250; ++unit) {
      const UnitRecords::UnitRow row{QStringLiteral("U-%1").arg(unit, 3, 10, QLatin1Char('0')), {}, {}, {}, {}, {}, {},
                                     QDate(2026, 2, 3)};
      ASSERT_TRUE(stored.units.SaveUnitReport(row, true, {{QStringLiteral("1"), {}, {}, {}, {}, {}, {}}}));
    }
  }
  auto* list = window.findChild<QComboBox*>(QStringLiteral("Cmb_SNs"));
  window.findChild<QCheckBox*>(QStringLiteral("Check_SNs"))->setChecked(true);
  // Only the first page is loaded when browsing starts.
  EXPECT_EQ(list->count(), SerialListModel::kPage);
  // Scrolled to its end, the list asks for the next page.
  list->showPopup();
  // Scrolling the popup to its end loads one more page; U-199 at index 2·kPage − 1 puts 200 units
  // in two pages.
  list->view()->scrollToBottom();
  QApplication::processEvents();
  EXPECT_EQ(list->count(), 2 * SerialListModel::kPage);
  EXPECT_EQ(list->itemText(2 * SerialListModel::kPage - 1), u"U-199");
  list->hidePopup();
  list->lineEdit()->clear();
  // "u-12" matches regardless of case and anywhere in the number: U-120 to U-129 give 10 offers,
  // and U-012 does not contain it.
  QTest::keyClicks(list->lineEdit(), QStringLiteral("u-12"));
  const QAbstractItemModel* offered = list->completer()->model();
  ASSERT_EQ(offered->rowCount(), 10);
  EXPECT_EQ(offered->index(0, 0).data().toString(), u"U-120");
  EXPECT_TRUE(list->completer()->popup()->isVisible());
  EXPECT_EQ(list->count(), 2 * SerialListModel::kPage);  // the list itself stays
}

TEST_F(MainWindowTest, AnAssistiveToolsToggleOpensAndClosesEachToolPanel) {
  // The supply's EEPROM read frames are counted before the panels are opened.
  const int reads_before = static_cast<int>(bench.SupplyFrames("GEEP00").count("GEEP00"));
  // Each toggle goes through the accessibility interface, as an assistive tool would, not through
  // a mouse click.
  auto toggle = [&](const char* name) {
    auto* box = window.findChild<QCheckBox*>(QLatin1String(name));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
    ASSERT_NE(accessible, nullptr);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QApplication::processEvents();
  };
  const struct {
    const char* box;
    const char* panel;
    std::function<bool()> open;
  } tools[] = {{"CekEEP", "PEEP", [&] { return station.eeprom().shown(); }},
               {"CekReport", "Frame3", [&] { return station.statistics().shown(); }},
               {"Check_SNs", "Cmb_SNs", [&] { return station.browser().browsing(); }}};
  for (const auto& t : tools) {
    toggle(t.box);
    EXPECT_TRUE(t.open()) << t.box;
    EXPECT_TRUE(window.findChild<QWidget*>(QLatin1String(t.panel))->isVisible()) << t.box;
    EXPECT_TRUE(window.findChild<QCheckBox*>(QLatin1String(t.box))->isChecked()) << t.box;
    toggle(t.box);
    EXPECT_FALSE(t.open()) << t.box;
    EXPECT_FALSE(window.findChild<QWidget*>(QLatin1String(t.panel))->isVisible()) << t.box;
  }
  // The editor read the unit once; the window's own ticks (browsing closes the editor) read
  // nothing.
  EXPECT_EQ(bench.SupplyFrames("GEEP00").count("GEEP00"), reads_before + 1);
}

TEST_F(MainWindowTest, AnOpenToolPanelFitsASmallScreenBesideTheTables) {
  window.resize(1366, 738);  // a 1366x768 screen less the desktop's panel
  QApplication::processEvents();
  // A widget counts as shown only if it is visible and its whole rectangle lies inside the window.
  auto visible_in_window = [&](QWidget* w) {
    return w->isVisible() && window.rect().contains(QRect(w->mapTo(&window, QPoint(0, 0)), w->size()));
  };
  // Whole rows that fit: viewport height divided by the row height.
  auto rows_shown = [](const char* grid_name, QWidget* in) {
    auto* grid = in->findChild<QTableView*>(QLatin1String(grid_name));
    return grid->viewport()->height() / grid->verticalHeader()->defaultSectionSize();
  };
  const struct {
    const char* box;
    const char* grid;
    int rows;
    std::vector<const char*> buttons;
  } tools[] = {{"CekEEP", "FGridEEP", 16, {"CmdRead", "CmdWrite", "CmdWrite_a_R", "CmdClear", "CmdRestore", "Chk_HEX"}},
               {"CekReport", "FGrid3", 10, {"Cmd3", "CmdExportCsv", "TxtDate(0)", "TxtDate(1)"}}};
  auto* side_scroll = window.findChild<QScrollArea*>(QStringLiteral("FrameSideScroll"));
  for (const auto& t : tools) {
    window.findChild<QCheckBox*>(QLatin1String(t.box))->setChecked(true);
    QApplication::processEvents();
    EXPECT_GE(rows_shown(t.grid, &window), t.rows) << t.grid;
    for (const char* name : t.buttons) EXPECT_TRUE(visible_in_window(window.findChild<QWidget*>(QLatin1String(name)))) << name;
    // The process group, the header and both tables stay in view, nothing to scroll to.
    for (const char* name : {"Command1(1)", "CekOnlyRead", "TxtH(4)", "CmdReadSN", "CmbSpots", "FGridV", "FGridC"}) {
      EXPECT_TRUE(visible_in_window(window.findChild<QWidget*>(QLatin1String(name)))) << name << " with " << t.box;
    }
    // A maximum of 0 means the side column needs no scrolling at this size.
    EXPECT_EQ(side_scroll->verticalScrollBar()->maximum(), 0) << t.box;
    // The voltage grid keeps at least 120 pixels of height beside an open panel.
    EXPECT_GE(window.findChild<QWidget*>(QStringLiteral("FGridV"))->height(), 120) << t.box;
    window.findChild<QCheckBox*>(QLatin1String(t.box))->setChecked(false);
    QApplication::processEvents();
  }
  // Both open: every column of the station's statistics, "As found" included, is on screen.
  for (const auto& t : tools) window.findChild<QCheckBox*>(QLatin1String(t.box))->setChecked(true);
  QApplication::processEvents();
  auto* statistics = window.findChild<QTableView*>(QStringLiteral("FGrid3"));
  // No horizontal scrolling, and the last column's heading text ends inside the viewport.
  EXPECT_EQ(statistics->horizontalScrollBar()->maximum(), 0);
  const int last = statistics->model()->columnCount() - 1;
  EXPECT_EQ(statistics->model()->headerData(last, Qt::Horizontal).toString(), u"As found");
  EXPECT_LE(statistics->columnViewportPosition(last) + statistics->fontMetrics().horizontalAdvance(QStringLiteral("As found")),
            statistics->viewport()->width());
}

// F1 and the Help menu open the operator's guide from the program itself, pictures and all.
TEST_F(MainWindowTest, F1AndTheHelpMenuOpenTheOperatorsGuide) {
  window.show();
  QApplication::processEvents();
  auto* help = window.findChild<QToolButton*>(QStringLiteral("CmdHelp"));
  ASSERT_NE(help, nullptr);
  ASSERT_NE(help->menu(), nullptr);
  QStringList items;
  for (QAction* action : help->menu()->actions()) items << action->text();
  EXPECT_EQ(items, (QStringList{"Operator's guide", "About", "Save support bundle…"}));
  // The guide is created only when it is first asked for.
  EXPECT_EQ(window.findChild<QTextBrowser*>(QStringLiteral("HelpGuide")), nullptr);
  QTest::keyClick(&window, Qt::Key_F1);
  auto* guide = window.findChild<QTextBrowser*>(QStringLiteral("HelpGuide"));
  ASSERT_NE(guide, nullptr);
  EXPECT_TRUE(guide->isVisible());
  EXPECT_TRUE(guide->toPlainText().startsWith(u"The calibration station: operator's guide")) << guide->toPlainText().left(80).toStdString();
  // Its pictures come with it.
  const QVariant picture = guide->document()->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("qrc:/docs/images/start.png")));
  EXPECT_FALSE(picture.isNull());
  guide->close();
  help->menu()->actions().first()->trigger();
  // The menu entry shows the window F1 created; no second guide is made.
  EXPECT_TRUE(guide->isVisible());  // the same window again
  guide->close();
}

TEST_F(MainWindowTest, TheReportMenusReferenceRecallListsAndExportsTheUnitsOfAMeter) {
  {
    Records stored;
    ASSERT_TRUE(stored.OpenOrCreate(QDir(folder.path()).filePath(QStringLiteral("Calibration.dt"))));
    // A fixed clock gives the saved time that the recall grid shows.
    stored.units.set_clock([] { return QDateTime(QDate(2026, 2, 3), QTime(10, 30)); });
    ReferenceRecord references;
    references.meter_serial = QStringLiteral("MA-1");
    references.meter_cal_due = QDate(2026, 6, 1);
    const UnitRecords::UnitRow unit{QStringLiteral("KV1010-000042"), QStringLiteral("PSU"), {}, {}, {}, {},
                                    QStringLiteral("QA1"), QDate(2026, 2, 3)};
    // The unit is saved with a reference record naming the meter's serial and due date.
    ASSERT_TRUE(stored.units.SaveUnitReport(unit, true, {}, {references, std::nullopt}));
  }
  auto* report = window.findChild<QToolButton*>(QStringLiteral("CmdReport"));
  ASSERT_TRUE(report != nullptr && report->menu() != nullptr);
  EXPECT_EQ(report->accessibleName(), u"Report");
  ASSERT_EQ(report->menu()->actions().size(), 2);
  EXPECT_EQ(report->menu()->actions().first()->text(), u"Reference…");
  report->menu()->actions().first()->trigger();
  auto* dialog = window.findChild<QDialog*>(QStringLiteral("ReferenceDialog"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  for (const char* name : {"CmbReferenceKind", "TxtReferenceId", "TxtReferenceDate(0)", "TxtReferenceDate(1)", "CmdReferenceFind",
                           "GridReference", "CmdReferenceExport"}) {
    auto* control = dialog->findChild<QWidget*>(QLatin1String(name));
    ASSERT_NE(control, nullptr) << name;
    EXPECT_FALSE(control->accessibleName().isEmpty()) << name;
  }
  // Export stays disabled until a search has listed something.
  EXPECT_FALSE(dialog->findChild<QWidget*>(QStringLiteral("CmdReferenceExport"))->isEnabled());  // nothing listed yet
  // The id is typed in lower case and still finds the stored upper-case serial; the count line
  // repeats it as typed.
  QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("TxtReferenceId")), QStringLiteral("ma-1"));
  const char* const dates[] = {"2026/01/01", "2026/12/31"};
  for (int i = 0; i < 2; ++i) {
    auto* box = dialog->findChild<QLineEdit*>(QStringLiteral("TxtReferenceDate(%1)").arg(i));
    box->selectAll();
    QTest::keyClicks(box, QLatin1String(dates[i]));
  }
  QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("CmdReferenceFind")), Qt::LeftButton);
  auto* grid = dialog->findChild<QTableWidget*>(QStringLiteral("GridReference"));
  ASSERT_EQ(grid->rowCount(), 1);
  QStringList cells;
  for (int c = 0; c < grid->columnCount(); ++c) cells << grid->item(0, c)->text();
  // One row: serial, save time, verdict, tester, client model and the meter's due date.
  EXPECT_EQ(cells, QStringList({"KV1010-000042", "2026/02/03 10:30", "Yes", "QA1", "PSU", "2026/06/01"}));
  EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("LblReferenceCount"))->text(),
            u"1 save of units verified with meter ma-1 from 2026/01/01 to 2026/12/31");
  EXPECT_TRUE(dialog->findChild<QWidget*>(QStringLiteral("CmdReferenceExport"))->isEnabled());
  const QString path = QDir(folder.path()).filePath(QStringLiteral("recall.csv"));
  ASSERT_TRUE(station.recall().ExportCsv(path));
  QFile csv(path);
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(csv.readAll()).split(QStringLiteral("\r\n")).size(), 4);  // headings, the unit, the count, ""
  dialog->close();
}

// Report > Trace…: the unit's exchanges as the day's trace holds them, a failed one marked,
// and one port's at a time.
TEST_F(MainWindowBeforeStartTest, TheReportMenusTraceShowsTheUnitsExchangesFailedOnesMarkedOnePortAtATime) {
  // A fixed clock gives the trace summary the day it names.
  station.SetClock([] { return QDateTime(QDate(2026, 3, 7), QTime(9, 30)); });
  ASSERT_TRUE(station.Start());
  // The fault is on only while the serial is read, so just that exchange fails.
  bench.supply().faults().garbled = true;
  station.OnReadSerialClicked();  // its first row's reply scrambled
  bench.supply().faults().garbled = false;
  auto* report = window.findChild<QToolButton*>(QStringLiteral("CmdReport"));
  ASSERT_TRUE(report != nullptr && report->menu() != nullptr);
  QAction* trace = report->menu()->actions().value(1);
  ASSERT_NE(trace, nullptr);
  EXPECT_EQ(trace->text(), u"Trace…");
  trace->trigger();
  auto* dialog = window.findChild<QDialog*>(QStringLiteral("TraceDialog"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  auto* grid = dialog->findChild<QTableView*>(QStringLiteral("GridTrace"));
  auto* port = dialog->findChild<QComboBox*>(QStringLiteral("CmbTracePort"));
  auto* summary = dialog->findChild<QLabel*>(QStringLiteral("LblTraceSummary"));
  ASSERT_TRUE(grid != nullptr && port != nullptr && summary != nullptr);
  for (QWidget* control : {static_cast<QWidget*>(grid), static_cast<QWidget*>(port)}) {
    EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
  }
  const QString serial = bench.supply().Serial();
  QAbstractItemModel* model = grid->model();
  // From the marker that names the unit on: its exchanges, the last one the scrambled row.
  EXPECT_EQ(model->index(0, UnitTrace::kSent).data().toString(), QStringLiteral("unit ") + serial);
  int exchanges = 0;
  // Exchanges are the rows with a port; the marker row naming the unit has none.
  for (int row = 0; row < model->rowCount(); ++row) exchanges += model->index(row, UnitTrace::kPort).data().toString().isEmpty() ? 0 : 1;
  EXPECT_EQ(summary->text(), QStringLiteral("Unit %1 on 2026-03-07: %2 exchanges, 1 failed.").arg(serial).arg(exchanges));
  const int last = model->rowCount() - 1;
  EXPECT_EQ(model->index(last, UnitTrace::kSent).data().toString(), u"GEEP00156\\r");
  EXPECT_EQ(model->index(last, UnitTrace::kOutcome).data().toString(), u"malformed");
  // A failed exchange gets a background colour; a complete one has none.
  EXPECT_TRUE(model->index(last, UnitTrace::kOutcome).data(Qt::BackgroundRole).isValid());
  EXPECT_EQ(model->index(last - 1, UnitTrace::kOutcome).data().toString(), u"complete");
  EXPECT_FALSE(model->index(last - 1, UnitTrace::kOutcome).data(Qt::BackgroundRole).isValid());
  // One port at a time, from the keyboard (the meter has not been used yet).
  ASSERT_EQ(port->count(), 2);
  EXPECT_EQ(port->itemText(1), u"supply COM1");
  port->setFocus();
  // Moving down filters the trace to the supply's port, and moving up clears the filter.
  QTest::keyClick(port, Qt::Key_Down);
  EXPECT_EQ(station.LoadUnitTrace().port(), u"supply COM1");
  QTest::keyClick(port, Qt::Key_Up);
  EXPECT_EQ(station.LoadUnitTrace().port(), QString());
  dialog->close();
}

TEST_F(MainWindowTest, WhileAStageRunsOnlyStopAndTheCloseBoxStart) {
  auto* main = window.findChild<QPushButton*>(QStringLiteral("Command1(1)"));
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->text(), u"Next   >");
  std::map<QString, bool> enabled_during_stage;
  // The event fires 0.3 virtual seconds into the stage the click starts, and records which
  // controls are enabled at that moment.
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
    // During the stage only Command1(1), now Stop, is enabled.
    EXPECT_EQ(enabled, name == u"Command1(1)") << name.toStdString();
  }
  // All eight entries prove the probe ran while the stage was still going.
  EXPECT_EQ(enabled_during_stage.size(), 8u);
  // Between the stages the meter's port is free; the supply's lists wait for the unit's end
  // and say why.
  EXPECT_TRUE(window.findChild<QWidget*>(QStringLiteral("CmbEqPort"))->isEnabled());
  for (const char* name : {"CmbCommPort", "CmbModel", "CmbSpots", "CmdReadSN"}) {
    auto* control = window.findChild<QWidget*>(QLatin1String(name));
    EXPECT_FALSE(control->isEnabled()) << name;
    EXPECT_TRUE(control->toolTip().contains(u"stages are under way")) << name;
  }
  // ImgPro(0) marks the base stage as passed; ImgPro(1), the next stage, is not yet shown.
  EXPECT_TRUE(window.findChild<QWidget*>(QStringLiteral("ImgPro(0)"))->isVisibleTo(&window));
  EXPECT_FALSE(window.findChild<QWidget*>(QStringLiteral("ImgPro(1)"))->isVisibleTo(&window));
  EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("ImgPro(0)"))->accessibleName(), u"Base stage passed");
  // Back ends the unit's stages, and the supply's lists come on again.
  QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("Command1(0)")), Qt::LeftButton);  // Back
  EXPECT_TRUE(window.findChild<QWidget*>(QStringLiteral("CmbCommPort"))->isEnabled());
}

TEST_F(MainWindowTest, OnlyReadTakesAwayTheFineSteps) {
  auto* only_read = window.findChild<QCheckBox*>(QStringLiteral("CekOnlyRead"));
  auto* small_cal = window.findChild<QCheckBox*>(QStringLiteral("CekSmallCal"));
  EXPECT_TRUE(small_cal->isEnabled());
  // Only reading leaves no fine calibration step to choose, so its box is disabled.
  QTest::mouseClick(only_read, Qt::LeftButton);
  EXPECT_TRUE(station.wizard().only_read);
  EXPECT_FALSE(small_cal->isEnabled());
}

TEST(ResultDialogTest, VerdictAndChoices) {
  for (bool pass : {true, false}) {
    ResultDialog dialog(pass);
    auto* word = dialog.findChild<QLabel*>(QStringLiteral("Label1"));
    EXPECT_EQ(word->text(), pass ? u"PASS" : u"FAIL");
    // The verdict colours are the same green and red as the test tables' pass and fail colours.
    EXPECT_EQ(word->palette().color(QPalette::WindowText), pass ? QColor(0, 128, 0) : QColor(192, 0, 0));
    EXPECT_EQ(dialog.windowTitle(), u"TESTED REPORT");
  }
  const struct {
    const char* button;  // nullptr: the close box
    DialogChoice choice;
  } cases[] = {{"Command1(0)", DialogChoice::kPrint},
               {"Command1(1)", DialogChoice::kRestart},
               {nullptr, DialogChoice::kClosed}};
  for (const auto& c : cases) {
    ResultDialog dialog(true);
    dialog.show();
    if (c.button != nullptr) {
      QTest::mouseClick(dialog.findChild<QPushButton*>(QLatin1String(c.button)), Qt::LeftButton);
    } else {
      dialog.close();
    }
    // Each way out records its own choice and hides the dialog; the close box gives kClosed.
    EXPECT_EQ(dialog.choice(), c.choice);
    EXPECT_FALSE(dialog.isVisible());
  }
}

TEST(ResultDialogTest, AScreenReaderReadsTheVerdict) {
  for (const auto& [pass, verdict] : {std::pair{true, "PASS"}, std::pair{false, "FAIL"}}) {
    ResultDialog dialog(pass);
    auto* word = dialog.findChild<QLabel*>(QStringLiteral("Label1"));
    EXPECT_EQ(word->accessibleName(), QLatin1String(verdict));
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(word);
    ASSERT_NE(read, nullptr);
    // The accessible name is what a screen reader speaks for the verdict.
    EXPECT_EQ(read->text(QAccessible::Name), QLatin1String(verdict));
  }
}

TEST_F(MainWindowTest, TypingInTheAmbientFieldKeepsWholeDegrees) {
  QLineEdit* ambient = Field(HeaderFields::kAmbient);
  ambient->setFocus();
  ambient->clear();
  // The station's header is cleared too, so field and station start from the same empty value.
  station.OnHeaderEdited(HeaderFields::kAmbient, QString());
  // The letter is dropped and only the digit stays.
  QTest::keyClicks(ambient, QStringLiteral("2a"));
  EXPECT_EQ(ambient->text(), u"2");
  // A decimal point stays while typing (23.5 is never 235); leaving keeps whole degrees.
  QTest::keyClicks(ambient, QStringLiteral("3.5"));
  EXPECT_EQ(ambient->text(), u"23.5");
  // While typing, the field keeps 23.5 but the station holds only the whole degrees.
  EXPECT_EQ(station.header().ambient(), u"23");
  Field(HeaderFields::kTester)->setFocus();
  QApplication::processEvents();
  // Leaving the field shows the station's whole-degree value.
  EXPECT_EQ(ambient->text(), u"23");
}

TEST_F(MainWindowTest, LeavingAFieldTrimsIt) {
  QLineEdit* tester = Field(HeaderFields::kTester);
  tester->setFocus();
  tester->selectAll();
  // Leading and trailing spaces are removed on leaving the field, in the field and in the
  // station's header alike.
  QTest::keyClicks(tester, QStringLiteral("  ABC "));
  Field(HeaderFields::kEquipment)->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(tester->text(), u"ABC");
  EXPECT_EQ(station.header().tester(), u"ABC");
}

// The whole program against a pseudo-terminal supply: start-up sends "SESS", closing the
// window sends "ENDS" and ends the process.
TEST(MainWindowProgramDeathTest, ClosingTheWindowSendsEndsAndExits) {
  // The threadsafe style runs the test in a fresh process, so this run's Qt objects do not meet
  // the test process's.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each exit code marks where the run stopped: 0 the expected end, 3 wrong closing frames, 4 a
  // failed start, 5 no session start, 6 a close that returned.
  auto run = [] {
    PseudoTerminal supply;
    PseudoTerminal meter;  // silent; a port that does not open would be told in a message box
    QByteArray received;
    QSocketNotifier notifier(supply.fd(), QSocketNotifier::Read);
    // The fake supply answers "OK" to every frame once it ends in a carriage return.
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
      received += supply.ReadAvailable();
      if (received.endsWith('\r')) supply.Write("OK\r");
    });
    QTemporaryDir folder;
    QFile ini(QDir(folder.path()).filePath(QStringLiteral("Calibration.ini")));
    ini.open(QIODevice::WriteOnly);
    // The ini points both ports at the pseudo-terminals' devices.
    ini.write("COM1 = " + supply.device().toLocal8Bit() + "\nCOM2 = " + meter.device().toLocal8Bit() + "\n");
    ini.close();

    GuiEventPump pump;
    // The supply's port uses one stop bit and the meter's two.
    QtSerialTransport comm1(QSerialPort::OneStop);
    QtSerialTransport comm2(QSerialPort::TwoStop);
    MainWindow window;
    // The end-of-program callback releases the ports, collects the supply's last bytes and checks
    // how they end.
    Station station(folder.path(), comm1, comm2, pump, window, [&] {
      station.ReleaseResources();
      received += supply.ReadAvailable();
      // The output at rest, then the end command.
      std::_Exit(received.endsWith("GMAX00\rVOLT00050\rCURR00010\rENDS00\r") ? 0 : 3);
    });
    window.Attach(station);
    window.show();
    if (!station.Start()) std::_Exit(4);
    // Start-up must have sent the session start between two GMAX requests.
    if (!received.contains("GMAX00\rSESS00\rGMAX00\r")) std::_Exit(5);
    window.close();
    std::_Exit(6);  // closing must not return
  };
  // Only the callback's success path exits with 0.
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// Controls whose captions do not say what they do explain themselves in a tooltip, and a
// long status line can be read whole.
TEST_F(MainWindowTest, CaptionsThatDoNotSayWhatTheyDoHaveATooltip) {
  // These captions need a tooltip to say what the control does.
  for (const char* name : {"CekSmallCal", "CmdClear", "Command1(1)"}) {
    auto* control = window.findChild<QWidget*>(QLatin1String(name));
    ASSERT_NE(control, nullptr) << name;
    EXPECT_FALSE(control->toolTip().isEmpty()) << name;
  }
  EXPECT_TRUE(window.findChild<QWidget*>(QStringLiteral("CmdClear"))->toolTip().contains(u"correction tables"));
  const StatisticsModel& statistics = station.statistics().model();
  for (int section = 0; section < statistics.columnCount(); ++section) {
    const QString heading = statistics.headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
    // Only these two statistics headings are checked for a tooltip.
    if (heading == u"Times" || heading == u"Consume(m)") {
      EXPECT_FALSE(statistics.headerData(section, Qt::Horizontal, Qt::ToolTipRole).toString().isEmpty()) << heading.toStdString();
    }
  }
  auto* status = window.findChild<QLabel*>(QStringLiteral("StatusBar1.Panel2"));
  ASSERT_NE(status, nullptr);
  // A tooltip equal to the text lets a status line cut off by the bar be read in full.
  EXPECT_EQ(status->toolTip(), status->text());
}

TEST_F(MainWindowTest, EachTableShowsItsUnitAsFoundOrAsLeftAndItsChartFollows) {
  auto* as_found = window.findChild<QCheckBox*>(QStringLiteral("CekAsFound"));
  ASSERT_NE(as_found, nullptr);
  EXPECT_EQ(as_found->text(), u"As found");
  EXPECT_FALSE(station.wizard().as_found);  // no AsFound in Calibration.ini
  QAccessibleInterface* box = QAccessible::queryAccessibleInterface(as_found);
  // The as-found box is toggled through accessibility; the station's wizard then measures as
  // found.
  box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(station.wizard().as_found);

  // Spot 0 of the as-found voltage table gets a read-back of 1.0 and a meter reading of 1.3, shown
  // as 1.30 in model row 2.
  station.as_found_voltage_table().VerifyRow(0, 1.0f, 1.3f, {-0.1f, 0.2f});  // a reading as found
  auto* left_view = window.findChild<QTableView*>(QStringLiteral("FGridV"));
  auto* found_view = window.findChild<QTableView*>(QStringLiteral("FGridVAsFound"));
  auto* chart = window.findChild<QGroupBox*>(QStringLiteral("PVV"));
  ASSERT_TRUE(left_view && found_view && chart);
  EXPECT_TRUE(left_view->isVisible());
  EXPECT_FALSE(found_view->isVisible());
  auto* show_found = window.findChild<QRadioButton*>(QStringLiteral("OptAsFoundV"));
  ASSERT_NE(show_found, nullptr);
  show_found->setFocus();
  // Space on the radio button shows the as-found grid in place of the as-left one.
  QTest::keyClick(show_found, Qt::Key_Space);
  EXPECT_TRUE(found_view->isVisible());
  EXPECT_FALSE(left_view->isVisible());
  EXPECT_EQ(found_view->model()->index(2, TestTable::kOutput).data().toString(), u"1.30");
  EXPECT_TRUE(chart->title().endsWith(u", as found"));
  // The current chart keeps its own title because its table has its own toggle.
  EXPECT_FALSE(window.findChild<QGroupBox*>(QStringLiteral("PCV"))->title().endsWith(u", as found"));  // its own toggle
  window.findChild<QRadioButton*>(QStringLiteral("OptAsLeftV"))->setChecked(true);
  EXPECT_TRUE(left_view->isVisible());
  EXPECT_FALSE(chart->title().endsWith(u", as found"));

  // While a stage measures its table as found, that table is shown; the as-left one after.
  test::StationPeer::Core(station).config.confirm_wiring = false;  // no modal question in this test
  station.OnMainClicked();  // stage 1
  bool found_shown_while_measuring = false;
  // The watch checks every 0.5 virtual seconds and stops rescheduling once the prompt says the
  // as-found verification is under way, recording which grid is shown then.
  std::function<void()> watch = [&] {
    if (station.state().status_prompt.startsWith(u"As found: verify")) {
      found_shown_while_measuring = found_view->isVisible() && !left_view->isVisible();
      return;
    }
    pump.At(pump.Now() + 0.5, watch);
  };
  pump.At(pump.Now() + 0.5, watch);
  // Stage 2 runs the pump until it ends, the watch included; afterwards the as-left grid is shown
  // again.
  station.OnMainClicked();  // stage 2
  EXPECT_TRUE(found_shown_while_measuring);
  EXPECT_TRUE(left_view->isVisible());
}

}  // namespace
}  // namespace cal
