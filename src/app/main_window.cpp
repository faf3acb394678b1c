/*
 * Builds the station's main window and keeps it in step with one Station: each widget passes the
 * operator's action to a Station method, and Refresh writes the station's state back into every
 * widget. Attach must run first, because it stores the station that every handler, Refresh,
 * eventFilter and closeEvent dereference; it then builds the wizard column, the scrolling header
 * and tools panels, the voltage and current tables with their charts, the toolbar and the status
 * bar. StateChanged, ShowMessage, Confirm, ConfirmWiring, SetBusy and the dialog methods are the
 * window's side of the exchange, and main.cpp calls ShowMessage at start-up. ApplyChartView
 * decides which panels, tables and charts are visible from the chart view and whether a tool panel
 * is open.
 */
#include "app/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "calibration/wizard_panel.h"
#include "eeprom/eeprom_panel.h"
#include "stored/reference_dialog.h"
#include "stored/trace_dialog.h"
#include "stored/statistics_panel.h"
#include "stored/stored_units_panel.h"
#include "report/result_dialog.h"
#include "tables/deviation_chart_view.h"
#include "tables/test_table_view.h"

namespace cal {

namespace {

// Each frame gets an object name so it can be found by name, as FocusControl finds any child.
QGroupBox* Group(const QString& title, const QString& object_name) {
  auto* box = new QGroupBox(title);
  box->setObjectName(object_name);
  return box;
}

// A labelled drop-down whose label is its accessible name.
QComboBox* AddList(QFormLayout* form, const QString& caption, const QString& object_name) {
  auto* list = new QComboBox;
  list->setObjectName(object_name);
  // Wide enough for the longest entry ("KVR-1203"), whenever the entries arrive.
  list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // The list is sized for eight characters; the port lists raise theirs to 14 once AddList
  // returns.
  list->setMinimumContentsLength(8);
  auto* label = new QLabel(caption);
  // The buddy lets the label's mnemonic move the focus to the list.
  label->setBuddy(list);
  list->setAccessibleName(caption);
  form->addRow(label, list);
  return list;
}

}  // namespace

// A window with no station yet: no Refresh, handler or close may run until Attach has set
// station_. The size is capped at 1366 by 800, so a 1920 by 1040 screen gives 1366 by 800 and a
// 1280 by 720 screen keeps 1280 by 720.
MainWindow::MainWindow() {
  setObjectName(QStringLiteral("FrmMain"));
  // Until it is maximised: as large as the screen allows.
  resize(screen()->availableGeometry().size().boundedTo(QSize(1366, 800)));
}

// The disconnect removes every connection from a child to a slot or lambda whose context is this
// window, which covers all the station-bound handlers made in Attach; QObject deletes the children
// afterwards.
MainWindow::~MainWindow() {
  // Closing moves the focus; a control that loses it while the window is torn down (a range
  // box, a grid) must not reach a station that may already be gone.
  for (QObject* child : findChildren<QObject*>()) QObject::disconnect(child, nullptr, this, nullptr);
}

// Builds the whole window around the station and ends with a Refresh, so the first paint shows the
// station's state. The left column gets 2 parts of the spare width and the test area 5: of 700
// spare pixels, 200 go left and 500 right.
void MainWindow::Attach(Station& station) {
  station_ = &station;
  auto* central = new QWidget;
  auto* columns = new QHBoxLayout(central);
  auto* left = new QVBoxLayout;
  // The wizard panel is made before BuildHeaderArea, which connects to its signals.
  wizard_panel_ = new WizardPanel;
  left->addWidget(wizard_panel_);
  auto* side = new QWidget;
  side->setObjectName(QStringLiteral("FrameSide"));
  auto* side_column = new QVBoxLayout(side);
  side_column->setContentsMargins(0, 0, 0, 0);
  // Header first, then tools; the stretch below keeps both at the top when the scroll area is
  // taller than they are.
  side_column->addWidget(BuildHeaderArea());
  side_column->addWidget(BuildSideArea());
  side_column->addStretch(0);
  // On a small screen the panels scroll rather than push the window past its edge.
  auto* side_scroll = side_scroll_ = new QScrollArea;
  side_scroll->setObjectName(QStringLiteral("FrameSideScroll"));
  side_scroll->setWidget(side);
  side_scroll->setWidgetResizable(true);
  side_scroll->setFrameShape(QFrame::NoFrame);
  side_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The minimum width is the panels' own width plus a vertical scroll bar, so with horizontal
  // scrolling off nothing is cut when the bar appears.
  side_scroll->setMinimumWidth(side->minimumSizeHint().width() + side_scroll->verticalScrollBar()->sizeHint().width());
  // ApplyChartView hides every panel in this list while a single chart is shown large.
  side_panels_.push_back(side_scroll);
  left->addWidget(side_scroll, 1);
  left->addStretch(0);  // the wizard keeps its height when the rest is hidden
  columns->addLayout(left, 2);
  columns->addWidget(BuildTestArea(), 5);
  setCentralWidget(central);
  BuildToolBar();

  // The prompt stretches over the bar's left side; the permanent widgets added below line up at
  // its right in the order they are added.
  status_prompt_ = new QLabel;
  status_prompt_->setObjectName(QStringLiteral("StatusBar1.Panel2"));
  statusBar()->setObjectName(QStringLiteral("StatusBar1"));
  statusBar()->addWidget(status_prompt_, 1);
  // A query of the central records can be ended while the window waits for it.
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  cancel->setObjectName(QStringLiteral("CmdCancelServer"));
  cancel->setToolTip(QStringLiteral("Stop waiting for the central records"));
  cancel->hide();
  // The button is shown by Refresh only while state.server_query holds text.
  connect(cancel, &QPushButton::clicked, this, [this] { station_->OnServerQueryCancelled(); });
  statusBar()->addPermanentWidget(cancel);
  cancel_server_ = cancel;
  // The records' check and the day's backup while they run.
  records_upkeep_ = new QLabel;
  records_upkeep_->setObjectName(QStringLiteral("StatusBar1.Records"));
  records_upkeep_->hide();
  statusBar()->addPermanentWidget(records_upkeep_);
  // Like the upkeep label, these start hidden; Refresh shows each one only while the station has
  // text for it.
  central_status_ = new QLabel;
  central_status_->setObjectName(QStringLiteral("StatusBar1.Panel3"));
  central_status_->hide();
  statusBar()->addPermanentWidget(central_status_);
  reference_ = new QLabel;
  reference_->setObjectName(QStringLiteral("StatusBar1.Reference"));
  reference_->hide();
  statusBar()->addPermanentWidget(reference_);
  tur_ = new QLabel;
  tur_->setObjectName(QStringLiteral("StatusBar1.Tur"));
  tur_->hide();
  statusBar()->addPermanentWidget(tur_);
  // Where this station keeps its settings, records, reports and backups.
  auto* folder = new QLabel(QStringLiteral("Folder: ") + station_->folder());
  folder->setObjectName(QStringLiteral("StatusBar1.Folder"));
  folder->setToolTip(QStringLiteral("The station folder: Calibration.ini, the records (Calibration.dt), Reports/ and "
                                    "Backups/"));
  // The text can be selected, so the path can be copied.
  folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
  statusBar()->addPermanentWidget(folder);
  // On this first Refresh, state.starting keeps the central widget disabled until start-up has
  // run.
  Refresh();
}

// Wires the wizard panel to the station, passing on the flag or stage index each signal carries,
// then builds the port and output lists and one edit per header field.
QWidget* MainWindow::BuildHeaderArea() {
  auto* area = new QWidget;
  auto* column = new QVBoxLayout(area);
  column->setContentsMargins(0, 0, 0, 0);
  connect(wizard_panel_, &WizardPanel::BackClicked, this, [this] { station_->OnBackClicked(); });
  connect(wizard_panel_, &WizardPanel::MainClicked, this, [this] { station_->OnMainClicked(); });
  connect(wizard_panel_, &WizardPanel::OnlyReadClicked, this, [this](bool on) { station_->OnOnlyReadClicked(on); });
  connect(wizard_panel_, &WizardPanel::SmallCalClicked, this, [this](bool on) { station_->OnSmallCalClicked(on); });
  connect(wizard_panel_, &WizardPanel::AsFoundToggled, this, [this](bool on) { station_->OnAsFoundToggled(on); });
  connect(wizard_panel_, &WizardPanel::StageLabelDoubleClicked, this,
          [this](int i) { station_->OnStageLabelDoubleClicked(i); });

  auto* ports = Group(QStringLiteral("Ports"), QStringLiteral("FramePorts"));
  auto* port_form = new QFormLayout(ports);
  auto* output = Group(QStringLiteral("Output"), QStringLiteral("FrameOutput"));
  auto* output_form = new QFormLayout(output);
  // Both lists get the same entries from kPortNames, so an index means the same port in either;
  // Refresh later renames the entries with the configured device names.
  comm_port_list_ = AddList(port_form, QStringLiteral("DUT"), QStringLiteral("CmbCommPort"));
  eq_port_list_ = AddList(port_form, QStringLiteral("Equipment"), QStringLiteral("CmbEqPort"));
  // Port entries name their device ("COM1 (/dev/ttyUSB0)").
  for (QComboBox* list : {comm_port_list_, eq_port_list_}) list->setMinimumContentsLength(14);
  // A label takes a single & as a mnemonic marker, so the caption doubles it; the accessible name
  // is plain text and has one.
  model_list_ = AddList(output_form, QStringLiteral("Max Output V && I"), QStringLiteral("CmbModel"));
  model_list_->setAccessibleName(QStringLiteral("Max Output V & I"));
  spots_list_ = AddList(output_form, QStringLiteral("Test Spots"), QStringLiteral("CmbSpots"));
  for (const char* port : kPortNames) {
    comm_port_list_->addItem(QLatin1String(port));
    eq_port_list_->addItem(QLatin1String(port));
  }
  // The spots list is filled once, here; its index is what OnSpotsChosen receives and what Refresh
  // sets from state.spots_index.
  for (const char* spots : kSpotChoices) spots_list_->addItem(QLatin1String(spots));
  // Only the operator's choices: the station's own selections come back through Refresh.
  connect(comm_port_list_, &QComboBox::activated, this, [this](int i) { station_->OnSupplyPortChosen(i); });
  connect(eq_port_list_, &QComboBox::activated, this, [this](int i) { station_->OnMeterPortChosen(i); });
  connect(model_list_, &QComboBox::activated, this, [this](int i) { station_->OnModelChosen(i); });
  connect(spots_list_, &QComboBox::activated, this, [this](int i) { station_->OnSpotsChosen(i); });
  auto* lists = new QHBoxLayout;
  lists->addWidget(ports);
  lists->addWidget(output);
  column->addLayout(lists);

  auto* box = Group(QStringLiteral("Unit"), QStringLiteral("FrameHeader"));
  auto* form = new QFormLayout(box);
  column->addWidget(box);
  // header_edits_[i] is the edit for field i, an order that Refresh and eventFilter both rely on.
  for (int i = 0; i < HeaderFields::kCount; ++i) {
    auto* edit = new QLineEdit;
    edit->setObjectName(HeaderFields::ObjectName(i));
    const QString caption = QLatin1String(HeaderFields::kDefinitions[i].caption);
    auto* label = new QLabel(caption);
    label->setBuddy(edit);
    edit->setAccessibleName(caption);
    edit->setMaxLength(HeaderFields::TypedLength(i));
    // The filter selects the text when the edit gains focus and reports when it loses focus; see
    // eventFilter.
    edit->installEventFilter(this);
    // textEdited fires only on the operator's typing, not on Refresh's setText, so the station
    // never gets its own text back.
    connect(edit, &QLineEdit::textEdited, this,
            [this, i](const QString& text) { station_->OnHeaderEdited(i, text); });
    header_edits_[i] = edit;
    // Only the serial field shares its row, with the Get SN button.
    if (i == HeaderFields::kSerial) {
      auto* row = new QHBoxLayout;
      row->addWidget(edit, 1);
      auto* read_sn = new QPushButton(QStringLiteral("Get SN"));
      read_sn->setObjectName(QStringLiteral("CmdReadSN"));
      connect(read_sn, &QPushButton::clicked, this, [this] { station_->OnReadSerialClicked(); });
      read_serial_ = read_sn;
      row->addWidget(read_sn);
      form->addRow(label, row);
    } else {
      form->addRow(label, edit);
    }
  }
  return area;
}

// The tools box: three check boxes that open the stored-units browser, the statistics and the
// EEPROM panel, with the stored-units panel below them.
QWidget* MainWindow::BuildSideArea() {
  auto* box = Group(QStringLiteral("Tools"), QStringLiteral("FrameTools"));
  auto* column = new QVBoxLayout(box);
  auto* row = new QHBoxLayout;
  column->addLayout(row);
  const std::array<std::pair<const char*, const char*>, 3> checks = {
      {{"EEP", "CekEEP"}, {"SNs", "Check_SNs"}, {"Report", "CekReport"}}};
  // The boxes are built from the table, then fetched back by object name, so each pointer matches
  // its caption.
  for (const auto& [caption, name] : checks) {
    auto* check = new QCheckBox(QLatin1String(caption));
    check->setObjectName(QLatin1String(name));
    row->addWidget(check);
  }
  row->addStretch(1);
  eep_check_ = box->findChild<QCheckBox*>(QStringLiteral("CekEEP"));
  browse_check_ = box->findChild<QCheckBox*>(QStringLiteral("Check_SNs"));
  report_check_ = box->findChild<QCheckBox*>(QStringLiteral("CekReport"));
  browse_check_->setToolTip(QStringLiteral("Stored units: load one back into the window and print it again"));
  report_check_->setToolTip(QStringLiteral("Statistics of the units tested"));
  // Mouse, keyboard or an assistive tool's toggle alike; Refresh's own ticks are silent.
  connect(eep_check_, &QCheckBox::toggled, this, [this](bool on) { station_->OnEepromToggled(on); });
  // stored_panel_ is made further down; this lambda runs only on a later toggle, when the pointer
  // is already set.
  connect(browse_check_, &QCheckBox::toggled, this, [this](bool on) {
    // The station hears first; the panel then goes to its choice view, on ticking and unticking
    // alike.
    station_->OnBrowseToggled(on);
    stored_panel_->ShowChoice();
  });
  connect(report_check_, &QCheckBox::toggled, this, [this](bool on) { station_->OnStatisticsToggled(on); });

  // The panel works on the station's browser, and each of its signals is passed on to a station
  // method.
  stored_panel_ = new StoredUnitsPanel(station_->browser());
  connect(stored_panel_, &StoredUnitsPanel::SourceChosen, this,
          [this](bool all_stations) { station_->OnBrowserSourceChosen(all_stations); });
  connect(stored_panel_, &StoredUnitsPanel::SerialTyped, this,
          [this](const QString& text) { station_->OnStoredSerialTyped(text); });
  connect(stored_panel_, &StoredUnitsPanel::UnitChosen, this,
          [this](const QString& serial) { station_->OnStoredUnitChosen(serial); });
  connect(stored_panel_, &StoredUnitsPanel::PrintClicked, this, [this] { station_->OnPrintClicked(); });
  column->addWidget(stored_panel_);
  return box;
}

// Two columns, voltage then current. Row 0 of each holds a frame with an as-found/as-left switch
// over a stack of two table views; row 1 holds the deviation chart. The tool-panel row spans both
// columns of row 1, over the charts, and ApplyChartView never shows the charts and the tools there
// at the same time.
QWidget* MainWindow::BuildTestArea() {
  auto* area = new QWidget;
  area->setObjectName(QStringLiteral("FrameTest"));
  auto* grid = new QGridLayout(area);
  grid->setContentsMargins(0, 0, 0, 0);
  test_grid_ = grid;
  const struct {
    Quantity quantity;
    TestTable* table;
    TestTable* as_found;
    const char* title;
    ChartView own_view;
    const char* suffix;
  } sides[] = {{Quantity::kVoltage, &station_->voltage_table(), &station_->as_found_voltage_table(), "Output Voltage",
                ChartView::kVoltage, "V"},
               {Quantity::kCurrent, &station_->current_table(), &station_->as_found_current_table(), "Output Current",
                ChartView::kCurrent, "C"}};
  // Index 0 is voltage and 1 is current throughout: table_frames_, grids_, charts_ and
  // as_found_options_ follow it, and ApplyChartView maps 0 to kVoltage.
  for (int i = 0; i < 2; ++i) {
    const auto& side = sides[i];
    auto* box = Group(QLatin1String(side.title), side.table->ObjectName() + QStringLiteral("Frame"));
    auto* layout = new QVBoxLayout(box);
    // Either side of the recalibration: the table as left (the verdict's) or as found.
    auto* which = new QHBoxLayout;
    auto* as_found = new QRadioButton(QStringLiteral("As found"));
    as_found->setObjectName(QStringLiteral("OptAsFound") + QLatin1String(side.suffix));
    auto* as_left = new QRadioButton(QStringLiteral("As left"));
    as_left->setObjectName(QStringLiteral("OptAsLeft") + QLatin1String(side.suffix));
    // As left starts checked, so the verdict's table is shown first.
    as_left->setChecked(true);
    which->addWidget(as_found);
    which->addWidget(as_left);
    which->addStretch(1);
    layout->addLayout(which);
    auto* views = new QStackedWidget;
    auto* view = new TestTableView(side.table, QLatin1String(side.title));
    auto* found_view = new TestTableView(side.as_found, QLatin1String(side.title) + QStringLiteral(" as found"));
    found_view->setObjectName(side.table->ObjectName() + QStringLiteral("AsFound"));
    found_view->set_output_editable(false);  // what was measured before the walk stays as it was
    views->addWidget(view);
    views->addWidget(found_view);
    layout->addWidget(views);
    grid->addWidget(box, 0, i);
    table_frames_[i] = box;
    // Only the as-left view is kept in grids_ and has its clicks passed on; Refresh sets whether
    // its output is editable.
    grids_[i] = view;
    const Quantity quantity = side.quantity;
    connect(view, &TestTableView::SettingClicked, this, [this, quantity](int spot) { station_->OnSettingClicked(quantity, spot); });
    connect(view, &TestTableView::SettingDoubleClicked, this,
            [this, quantity](int spot) { station_->OnSettingDoubleClicked(quantity, spot); });

    auto* chart = new DeviationChartView(*side.table);
    grid->addWidget(chart, 1, i);
    charts_[i] = chart;
    // as_found_options_[i] holds {as found, as left}; Refresh checks entry 0 or entry 1 from the
    // wizard's showing_as_found.
    as_found_options_[i] = {as_found, as_left};
    // A radio button's toggled signal fires both when it is checked and when it is unchecked, so
    // this one handler serves both buttons. On true the as-found view and table come to the front;
    // on false the as-left ones do. side is captured by value because the sides array is local.
    connect(as_found, &QRadioButton::toggled, this, [this, views, chart, side, found_view, view](bool on) {
      views->setCurrentWidget(on ? found_view : view);
      chart->SetTable(on ? *side.as_found : *side.table, on);
      station_->OnAsFoundShown(side.quantity, on);
    });
    connect(chart, &DeviationChartView::RangeEdited, this,
            [this, quantity](int index, const QString& text) { station_->OnChartRangeEdited(quantity, index, text); });
    // A double-click and the chart's tool button alike toggle this chart's own large view.
    const ChartView own_view = side.own_view;
    for (auto signal : {&DeviationChartView::DoubleClicked, &DeviationChartView::ToolClicked}) {
      connect(chart, signal, this, [this, own_view] { station_->OnChartToggled(own_view); });
    }
  }
  // An open tool panel takes the charts' row: the tables stay above it, and the panel gets
  // the height its grid needs.
  tool_row_ = new QWidget;
  tool_row_->setObjectName(QStringLiteral("FrameToolPanels"));
  auto* tools = new QHBoxLayout(tool_row_);
  tools->setContentsMargins(0, 0, 0, 0);
  eeprom_panel_ = new EepromPanel(station_->eeprom());
  tools->addWidget(eeprom_panel_, 0);  // its grid's width; the statistics take the rest
  statistics_panel_ = new StatisticsPanel(station_->statistics());
  connect(statistics_panel_, &StatisticsPanel::SourceChosen, this,
          [this](bool all_stations) { station_->OnStatisticsSourceChosen(all_stations); });
  tools->addWidget(statistics_panel_, 1);
  // Row 1, columns 0 and 1: the same cells the two charts occupy.
  grid->addWidget(tool_row_, 1, 0, 1, 2);
  // Tables get 3 parts and charts 2; ApplyChartView sets both factors again on every view change.
  grid->setRowStretch(0, 3);
  grid->setRowStretch(1, 2);
  return area;
}

// The bar holds the chart tool at the left and a spacer that pushes the Report and Help buttons to
// the right end; the window also gets shortcuts that do not appear on the bar.
void MainWindow::BuildToolBar() {
  QToolBar* bar = addToolBar(QStringLiteral("Charts"));
  bar->setObjectName(QStringLiteral("Toolbar1"));
  bar->setMovable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // ToolIcon(false) is the icon for the both-charts state; ApplyChartView swaps it.
  chart_tool_ = bar->addAction(DeviationChartView::ToolIcon(false), QStringLiteral("Max"));
  chart_tool_->setObjectName(QStringLiteral("ChartTool"));
  chart_tool_->setCheckable(true);
  // Mouse, keyboard or an assistive tool's toggle alike.
  connect(chart_tool_, &QAction::toggled, this, &MainWindow::OnChartToolTriggered);
  // Help at the bar's right end: the guide (also F1) and the program's version.
  auto* spacer = new QWidget;
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  bar->addWidget(spacer);
  // Report: a recall of the units verified with one reference, from this station's records.
  auto* report_menu = new QMenu(QStringLiteral("Report"), this);
  report_menu->setObjectName(QStringLiteral("MenuReport"));
  QAction* recall = report_menu->addAction(QStringLiteral("Reference…"), this, &MainWindow::ShowReferenceRecall);
  recall->setObjectName(QStringLiteral("ActionReference"));
  QAction* trace = report_menu->addAction(QStringLiteral("Trace…"), this, &MainWindow::ShowUnitTrace);
  trace->setObjectName(QStringLiteral("ActionTrace"));
  auto* report = new QToolButton;
  report->setObjectName(QStringLiteral("CmdReport"));
  report->setText(QStringLiteral("Report"));
  report->setAccessibleName(QStringLiteral("Report"));
  report->setToolTip(QStringLiteral("Reference…: the units verified with one meter or shunt between two dates; "
                                    "Trace…: what was said with the supply and the meter for the unit shown"));
  report->setMenu(report_menu);
  // InstantPopup opens the menu on any click; the button has no action of its own.
  report->setPopupMode(QToolButton::InstantPopup);
  bar->addWidget(report);
  auto* help_menu = new QMenu(QStringLiteral("Help"), this);
  help_menu->setObjectName(QStringLiteral("MenuHelp"));
  QAction* guide = help_menu->addAction(QStringLiteral("Operator's guide"), this, &MainWindow::ShowGuide);
  guide->setObjectName(QStringLiteral("ActionGuide"));
  // HelpContents is F1 on most platforms. The action is also added to the window, with an
  // application-wide context, so the key works while the menu is closed and from the application's
  // other windows, such as the guide.
  guide->setShortcut(QKeySequence::HelpContents);
  guide->setShortcutContext(Qt::ApplicationShortcut);
  addAction(guide);
  QAction* about = help_menu->addAction(QStringLiteral("About"), this, [this] {
    QMessageBox::about(this, QApplication::applicationName(),
                       QStringLiteral("KVR calibration station %1\nThe operator's guide: F1.").arg(QLatin1String(CAL_VERSION)));
  });
  about->setObjectName(QStringLiteral("ActionAbout"));
  QAction* bundle = help_menu->addAction(QStringLiteral("Save support bundle…"), this, &MainWindow::SaveSupportBundle);
  bundle->setObjectName(QStringLiteral("ActionSupportBundle"));
  auto* help = new QToolButton;
  help->setObjectName(QStringLiteral("CmdHelp"));
  help->setText(QStringLiteral("Help"));
  help->setAccessibleName(QStringLiteral("Help"));
  help->setToolTip(QStringLiteral("The operator's guide (F1), the program's version and a support bundle to send "
                                  "when asking for help"));
  help->setMenu(help_menu);
  help->setPopupMode(QToolButton::InstantPopup);
  bar->addWidget(help);
  // From the keyboard: each chart's own view and back.
  const std::pair<ChartView, const char*> keys[] = {{ChartView::kVoltage, "Ctrl+1"}, {ChartView::kCurrent, "Ctrl+2"}};
  for (const auto& [view, key] : keys) {
    // The actions sit on the window rather than on a menu, so their keys work whenever the window
    // is active.
    auto* action = new QAction(this);
    action->setShortcut(QKeySequence(QLatin1String(key)));
    connect(action, &QAction::triggered, this, [this, view] { station_->OnChartToggled(view); });
    addAction(action);
  }
}

// The dialog is made once and kept as a child of this window. Open is called only when the dialog
// is not already on screen, so once per showing; Refresh, show and raise run on every request.
void MainWindow::ShowReferenceRecall() {
  if (reference_dialog_ == nullptr) reference_dialog_ = new ReferenceDialog(station_->recall(), this);
  if (!reference_dialog_->isVisible()) station_->recall().Open();
  reference_dialog_->Refresh();
  reference_dialog_->show();
  reference_dialog_->raise();
  reference_dialog_->activateWindow();
}

// The file dialog starts in the home folder with the station's bundle name, and an empty result
// means the operator cancelled. The station fills told on success and on failure, shown as
// information or as a warning.
void MainWindow::SaveSupportBundle() {
  const QString target = QFileDialog::getSaveFileName(
      this, QStringLiteral("Save support bundle"), QDir::home().filePath(station_->SupportBundleName()),
      QStringLiteral("Support bundle (*.tar.gz)"));
  if (target.isEmpty()) return;
  QString told;
  if (station_->SaveSupportBundle(target, &told)) {
    QMessageBox::information(this, QApplication::applicationName(), told);
  } else {
    QMessageBox::warning(this, QApplication::applicationName(), told);
  }
}

// LoadUnitTrace runs on every request, so the trace follows the unit shown now. The dialog is made
// on the first request, with the trace returned then, and is refreshed on each request.
void MainWindow::ShowUnitTrace() {
  UnitTrace& trace = station_->LoadUnitTrace();
  if (trace_dialog_ == nullptr) trace_dialog_ = new TraceDialog(trace, this);
  trace_dialog_->Refresh();
  trace_dialog_->show();
  trace_dialog_->raise();
  trace_dialog_->activateWindow();
}

// The guide is made once, as a child of this window with the Window flag: a window of its own,
// deleted with this one. It reads the operator's guide from the resources as Markdown, and links
// are not opened outside it.
void MainWindow::ShowGuide() {
  if (guide_ == nullptr) {
    auto* browser = new QTextBrowser(this);
    browser->setWindowFlag(Qt::Window);
    browser->setObjectName(QStringLiteral("HelpGuide"));
    browser->setAccessibleName(QStringLiteral("Operator's guide"));
    browser->setWindowTitle(QStringLiteral("Operator's guide - %1").arg(QApplication::applicationName()));
    browser->setOpenExternalLinks(false);
    browser->setSource(QUrl(QStringLiteral("qrc:/docs/operator.md")), QTextDocument::MarkdownResource);
    browser->resize(900, 700);
    guide_ = browser;
  }
  guide_->show();
  guide_->raise();
  guide_->activateWindow();
}

// With both charts shown, the checked state is the chart tool's mode: it is stored, and Refresh
// works out the pointers again. With one chart large, the same button reads Primal, and a toggle
// returns to both charts instead.
void MainWindow::OnChartToolTriggered(bool on) {
  if (station_->state().chart_view != ChartView::kBoth) {
    // "Primal": back to both charts; the tool goes back to how it was (that toggle itself
    // changes nothing more).
    if (on == chart_tool_on_) return;
    // Example: the tool is on and voltage is large. A click sends toggled(false); setChecked(true)
    // sends toggled(true) again, which stops at the equality test above; then
    // OnChartToggled(kVoltage) asks the station for both charts.
    chart_tool_->setChecked(chart_tool_on_);
    station_->OnChartToggled(station_->state().chart_view);
    return;
  }
  chart_tool_on_ = on;
  Refresh();
}

// Everything here follows from two facts: whether both charts are shown and whether a tool panel
// is open.
void MainWindow::ApplyChartView(ChartView view) {
  const bool both = view == ChartView::kBoth;
  const bool tool_open = station_->eeprom().shown() || station_->statistics().shown();
  for (QWidget* panel : side_panels_) panel->setVisible(both);
  tool_row_->setVisible(both && tool_open);
  // Stretch of the tables' row against row 1: both charts with no tool open gives 3:2, both with a
  // tool open gives 2:3 so the panel has room, and one chart large gives 0 to the tables.
  test_grid_->setRowStretch(0, !both ? 0 : tool_open ? 2 : 3);
  test_grid_->setRowStretch(1, tool_open ? 3 : 2);
  for (int i = 0; i < 2; ++i) {
    table_frames_[i]->setVisible(both);
    const ChartView own = i == 0 ? ChartView::kVoltage : ChartView::kCurrent;
    // With both charts shown they give way to an open tool panel; with one chart large, only that
    // chart stays.
    charts_[i]->setVisible(both ? !tool_open : view == own);
    // Tool off gives kNormal everywhere. Tool on in the both view gives kEnlarge to both charts,
    // since kBoth matches neither own view. Tool on with voltage large gives kRestore to voltage
    // and kEnlarge to the hidden current chart.
    const ChartPointer pointer = !chart_tool_on_ ? ChartPointer::kNormal
                                 : view == own   ? ChartPointer::kRestore
                                                 : ChartPointer::kEnlarge;
    charts_[i]->SetPointer(pointer);
  }
  // The text, icon and tip name what the tool does next.
  chart_tool_->setText(both ? QStringLiteral("Max") : QStringLiteral("Primal"));
  chart_tool_->setIcon(DeviationChartView::ToolIcon(!both));
  chart_tool_->setToolTip(both ? QStringLiteral("Chart tool: a click on a chart shows it large")
                               : QStringLiteral("Back to both tables and charts"));
}

void MainWindow::ShowMessage(const QString& text) {
  QMessageBox::information(this, QApplication::applicationName(), text, QMessageBox::Ok);
}

// Calls nest: each true pushes one busy cursor, and each false pops one while any are pushed. Two
// trues and three falses restore twice and ignore the third false, so an extra false never pops a
// cursor set elsewhere.
void MainWindow::SetBusy(bool busy) {
  if (busy) {
    ++busy_depth_;
    QApplication::setOverrideCursor(Qt::BusyCursor);
  } else if (busy_depth_ > 0) {
    --busy_depth_;
    QApplication::restoreOverrideCursor();
  }
}

// Finds any child with this object name anywhere under the window; with no match nothing happens.
void MainWindow::FocusControl(const QString& object_name) {
  if (auto* widget = findChild<QWidget*>(object_name)) widget->setFocus(Qt::OtherFocusReason);
}

// The whole window is redrawn from the station's state on every change.
void MainWindow::StateChanged() { Refresh(); }

// The dialog is modal: this returns after it closes, with the choice made in it.
DialogChoice MainWindow::ShowResultDialog(bool pass) {
  ResultDialog dialog(pass, this);
  dialog.exec();
  return dialog.choice();
}

// No is the default button, so Enter alone answers No.
bool MainWindow::Confirm(const QString& question) {
  return QMessageBox::question(this, QApplication::applicationName(), question, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

// Any answer but Ok, Cancel or closing the box included, gives false.
bool MainWindow::ConfirmWiring(const QString& instruction) {
  return QMessageBox::information(this, QApplication::applicationName(), instruction, QMessageBox::Ok | QMessageBox::Cancel,
                                  QMessageBox::Ok) == QMessageBox::Ok;
}

// Maximises the window, then applies the station's current chart view, so a single large chart or
// the tool row takes effect at once.
void MainWindow::ShowTestArea() {
  showMaximized();
  ApplyChartView(station_->state().chart_view);
}

// Builds the reference label from the meter identity and the date notes, in the order refusal,
// warning, note, joined by spaces; with none, the label hides. A refusal makes it red even when a
// warning is also set.
void MainWindow::ShowReference(const WizardState& wizard) {
  const ReferenceChecks& dates = wizard.reference_checks;
  QStringList parts;
  if (wizard.meter_identity) parts << QStringLiteral("Meter: ") + wizard.meter_identity->Text();
  for (const QString& note : {dates.refusal, dates.warning, dates.note}) {
    if (!note.isEmpty()) parts << note;
  }
  reference_->setText(parts.join(u' '));
  reference_->setToolTip(parts.join(u' '));  // whole, where the status bar cuts it
  reference_->setVisible(!parts.isEmpty());
  // Amber while a due date nears, red once one has passed.
  reference_->setStyleSheet(!dates.refusal.isEmpty()   ? QStringLiteral("background-color: #ff6060;")
                            : !dates.warning.isEmpty() ? QStringLiteral("background-color: #ffbf00;")
                                                       : QString());
}

// Writes the whole station state into the widgets. Most controls are set without calling back into
// the station: the lists react only to activated, the header edits only to textEdited, and the
// check boxes are set under a blocker. The as-found radio buttons are the exception: checking one
// here fires its toggled handler, which tells the station through OnAsFoundShown.
void MainWindow::Refresh() {
  const StationState& state = station_->state();
  setWindowTitle(station_->WindowTitle());
  // Until start-up has run the controls hold defaults only: nothing to type into yet.
  status_prompt_->setText(state.StatusText());
  status_prompt_->setToolTip(state.StatusText());  // whole, where the status bar cuts it
  records_upkeep_->setText(state.records_upkeep);
  records_upkeep_->setVisible(!state.records_upkeep.isEmpty());
  // While starting, the whole central area is disabled; the toolbar and the status bar stay
  // usable.
  centralWidget()->setEnabled(!state.starting);
  for (int i = 0; i < HeaderFields::kCount; ++i) {
    const QString& text = station_->header().text(i);
    QLineEdit* edit = header_edits_[i];
    // An edit whose text has not changed is left alone, so the operator's cursor and selection
    // stay.
    if (edit->text() == text) continue;
    const int cursor = edit->cursorPosition();
    edit->setText(text);
    // The cursor keeps its place, clamped to the new text: at 7 in a text now 4 long, it goes to
    // 4.
    edit->setCursorPosition(std::min<int>(cursor, static_cast<int>(text.size())));
  }
  // The list is rebuilt only when the number of model names changes.
  if (model_list_->count() != state.model_names.size()) {
    model_list_->clear();
    model_list_->addItems(state.model_names);
  }
  const Connection& connection = station_->connection();
  model_list_->setCurrentIndex(connection.model_index());
  // The port entries name their devices once the configuration is read.
  for (QComboBox* list : {comm_port_list_, eq_port_list_}) {
    // Only entries that both the list and port_names have are renamed: 8 entries and 5 names
    // rename the first 5.
    for (int i = 0; i < std::min<int>(list->count(), static_cast<int>(state.port_names.size())); ++i) {
      if (list->itemText(i) != state.port_names[i]) list->setItemText(i, state.port_names[i]);
    }
  }
  comm_port_list_->setCurrentIndex(connection.comm_port_index());
  eq_port_list_->setCurrentIndex(connection.eq_port_index());
  spots_list_->setCurrentIndex(state.spots_index);
  // While a stage runs nothing else may start an exchange; Stop and the close box stay.
  // While stored units are shown nothing talks to the unit on the port. While a unit's
  // stages are under way nothing rebuilds its tables or reads it again.
  const bool idle = !station_->guard().busy();
  const bool browsing = station_->browser().browsing();
  // The meter port needs only idleness and no browsing; the controls below also need the unit
  // unlocked.
  eq_port_list_->setEnabled(idle && !browsing);
  const QString lock = station_->UnitLockReason();
  for (QWidget* control : std::initializer_list<QWidget*>{comm_port_list_, model_list_, spots_list_, read_serial_}) {
    control->setEnabled(idle && !browsing && lock.isEmpty());
    control->setToolTip(lock.isEmpty() ? QString() : QStringLiteral("Locked %1.").arg(lock));
  }
  // The fields are made read-only rather than disabled, so a locked field's text can still be
  // selected and copied.
  for (int i = 0; i < HeaderFields::kCount; ++i) header_edits_[i]->setReadOnly(!station_->HeaderEditable(i));
  wizard_panel_->Refresh(station_->wizard(), station_->guard());
  wizard_panel_->setEnabled(!browsing);
  for (TestTableView* grid : grids_) grid->set_output_editable(idle && !browsing);
  browse_check_->setEnabled(idle);
  for (auto [box, ticked] : {std::pair{browse_check_, browsing}, std::pair{report_check_, station_->statistics().shown()},
                             std::pair{eep_check_, station_->eeprom().shown()}}) {
    // The blocker keeps setChecked from firing toggled, which would send the station a change that
    // came from its own state.
    const QSignalBlocker quiet(box);
    box->setChecked(ticked);
  }
  central_status_->setText(state.central_status);
  central_status_->setVisible(!state.central_status.isEmpty());
  cancel_server_->setVisible(!state.server_query.isEmpty());
  ShowReference(station_->wizard());
  // The side a stage measures now (the core's), or the operator's choice.
  for (int i = 0; i < 2; ++i) {
    const bool found = station_->wizard().showing_as_found[i];
    // Only a mismatch is acted on. Checking the other button unchecks this one, and the as-found
    // handler then swaps the view and the chart and tells the station.
    if (as_found_options_[i][0]->isChecked() != found) as_found_options_[i][found ? 0 : 1]->setChecked(true);
  }
  tur_->setText(state.lowest_tur);
  tur_->setVisible(!state.lowest_tur.isEmpty());
  // The label turns amber and gets the explanatory tip only while a ratio is below 4:1; otherwise
  // it shows the lowest ratio plain.
  tur_->setToolTip(state.tur_below_four ? QStringLiteral("A test uncertainty ratio below 4:1: the report will say so. "
                                                         "The guide measurement.md explains U, TUR and the shunt.")
                                        : QString());
  tur_->setStyleSheet(state.tur_below_four ? QStringLiteral("background-color: #ffbf00;") : QString());
  stored_panel_->Refresh(idle, state.central_configured, state.browser_all_stations,
                         station_->PrintOffered());
  report_check_->setEnabled(idle);
  statistics_panel_->ShowSourceChoice(state.central_configured, state.statistics_all_stations);
  statistics_panel_->Refresh(idle);
  // The voltage chart's third scale value is fixed at 0.1; the current chart's comes from the
  // station.
  charts_[0]->SetScale({state.voltage_chart_range, station_->Spots(), 0.1, state.voltage_axis_ends});
  charts_[1]->SetScale({state.current_chart_range, station_->Spots(), station_->CurrentChartGrid(), state.current_axis_ends});
  // Visibility is settled last, from the chart view and the open tools.
  ApplyChartView(state.chart_view);
  eep_check_->setEnabled(idle && !browsing);
  eeprom_panel_->Refresh(station_->guard());
}

// Watches only the header edits. Every event is passed on to the base filter, so none is consumed.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  for (int i = 0; i < HeaderFields::kCount; ++i) {
    if (watched != header_edits_[i]) continue;
    if (event->type() == QEvent::FocusIn) {
      // Typing replaces the whole text; after the click that placed the cursor.
      QTimer::singleShot(0, header_edits_[i], &QLineEdit::selectAll);
    } else if (event->type() == QEvent::FocusOut) {
      // Focus loss reports the field index whatever moved the focus: a click, Tab or the window
      // closing.
      station_->OnHeaderFocusLost(i);
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// The close event stays accepted and the station's Shutdown does the ending; main.cpp's
// termination handler reaches it too, by closing the window.
void MainWindow::closeEvent(QCloseEvent*) { station_->Shutdown(); }

}  // namespace cal
