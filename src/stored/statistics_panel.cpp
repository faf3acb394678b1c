/*
 * Builds the statistics group box and keeps it in step with its UnitStatistics object. Controls
 * write straight into the core (filter indexes, date texts as typed) or emit SourceChosen; OK runs
 * the query, and Refresh copies the core's lists, choices, dates and summary back into the
 * widgets. The table shows the core's model through a sort proxy, and column widths are recomputed
 * on every reset of that model. Apart from that reset, changes the core makes elsewhere reach the
 * widgets only through Refresh.
 */
#include "stored/statistics_panel.h"

#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "stored/unit_statistics.h"

namespace cal {

StatisticsPanel::StatisticsPanel(UnitStatistics& statistics, QWidget* parent)
    : QGroupBox(QStringLiteral("Statistics"), parent), statistics_(statistics) {
  setObjectName(QStringLiteral("Frame3"));
  auto* column = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  form_ = form;
  source_ = new QComboBox;
  source_->setObjectName(QStringLiteral("Cmb3Source"));
  source_->addItems({QStringLiteral("This station"), QStringLiteral("All stations")});
  auto* source_label = new QLabel(QStringLiteral("Units of"));
  source_label->setBuddy(source_);
  form->addRow(source_label, source_);
  // Index 1 is "All stations"; the choice only leaves as a signal and the core is not touched
  // here.
  connect(source_, &QComboBox::activated, this, [this](int index) { emit SourceChosen(index == 1); });
  const char* const filter_captions[] = {"Client model", "Tested by"};
  for (int i = 0; i < 2; ++i) {
    auto* list = new QComboBox;
    list->setObjectName(QStringLiteral("Cmb3(%1)").arg(i));
    list->setAccessibleName(QLatin1String(filter_captions[i]));
    auto* label = new QLabel(QLatin1String(filter_captions[i]));
    label->setBuddy(list);
    form->addRow(label, list);
    // The combo box index goes to the core unchanged, so the items must stay in the order of the
    // core's lists, which Refresh keeps.
    connect(list, &QComboBox::activated, this, [this, i](int index) {
      if (i == 0) {
        statistics_.ChooseModel(index);
      } else {
        statistics_.ChooseTester(index);
      }
    });
    filters_[i] = list;
  }
  auto* dates = new QHBoxLayout;
  const char* const date_captions[] = {"From", "To"};
  for (int i = 0; i < 2; ++i) {
    auto* box = new QLineEdit;
    box->setObjectName(QStringLiteral("TxtDate(%1)").arg(i));
    box->setAccessibleName(QStringLiteral("%1 date").arg(QLatin1String(date_captions[i])));
    box->setPlaceholderText(QStringLiteral("yyyy/mm/dd"));
    // The panel watches the box's events to select its text when it gains the focus.
    box->installEventFilter(this);
    // textEdited fires for the operator's typing but not for setText, so Refresh filling the box
    // never writes back into the core.
    connect(box, &QLineEdit::textEdited, this, [this, i](const QString& text) { statistics_.SetDateText(i, text); });
    auto* label = new QLabel(QLatin1String(date_captions[i]));
    label->setBuddy(box);
    dates->addWidget(label);
    dates->addWidget(box, 1);
    dates_[i] = box;
  }
  // Enter moves on: from the first date to the last, from the last to "OK".
  connect(dates_[0], &QLineEdit::returnPressed, this, [this] { dates_[1]->setFocus(Qt::TabFocusReason); });
  // run_ is created just below; the lambda reads it only when Enter is pressed, by which time it
  // exists.
  connect(dates_[1], &QLineEdit::returnPressed, this, [this] { run_->setFocus(Qt::TabFocusReason); });
  run_ = new QPushButton(QStringLiteral("OK"));
  run_->setObjectName(QStringLiteral("Cmd3"));
  // With autoDefault, Enter presses OK once the focus has moved onto it.
  run_->setAutoDefault(true);
  connect(run_, &QPushButton::clicked, this, &StatisticsPanel::Run);
  dates->addWidget(run_);
  form->addRow(dates);
  column->addLayout(form);

  grid_ = new QTableView;
  grid_->setObjectName(QStringLiteral("FGrid3"));
  grid_->setAccessibleName(QStringLiteral("Units tested"));
  sorted_ = new QSortFilterProxyModel(this);
  sorted_->setSourceModel(&statistics_.model());
  // Sorting uses the model's UserRole data, not the displayed text.
  sorted_->setSortRole(Qt::UserRole);
  grid_->setModel(sorted_);
  grid_->setSortingEnabled(true);
  grid_->sortByColumn(-1, Qt::AscendingOrder);  // the query's order until a heading is clicked
  grid_->verticalHeader()->hide();
  // Rows are the font's height plus 4 pixels, and the minimum height below is reckoned from this
  // same size.
  grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 4);
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  SizeColumns();
  // A reset can change the model's columns, so the widths are worked out again each time.
  connect(&statistics_.model(), &QAbstractItemModel::modelReset, this, &StatisticsPanel::SizeColumns);
  grid_->horizontalHeader()->setStretchLastSection(true);
  // Ten rows under the heading, a scroll bar beneath them when the columns are wide.
  grid_->setMinimumHeight(grid_->verticalHeader()->defaultSectionSize() * 10 + grid_->horizontalHeader()->sizeHint().height() +
                          grid_->horizontalScrollBar()->sizeHint().height() + 2 * grid_->frameWidth());
  column->addWidget(grid_, 1);

  auto* bottom = new QHBoxLayout;
  total_ = new QLabel;
  total_->setObjectName(QStringLiteral("LBTotal"));
  total_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  bottom->addWidget(total_, 1);
  export_ = new QPushButton(QStringLiteral("Export CSV…"));
  export_->setObjectName(QStringLiteral("CmdExportCsv"));
  connect(export_, &QPushButton::clicked, this, &StatisticsPanel::Export);
  bottom->addWidget(export_);
  column->addLayout(bottom);
  // The first Refresh fills lists, dates and summary from the core before the panel is first
  // shown.
  Refresh();
}

void StatisticsPanel::Refresh(bool idle) {
  // The panel hides when the core says so, and idle false disables every control, the export
  // included.
  setVisible(statistics_.shown());
  for (QWidget* control : std::initializer_list<QWidget*>{source_, filters_[0], filters_[1], dates_[0], dates_[1], run_, export_}) {
    control->setEnabled(idle);
  }
  const QStringList* lists[] = {&statistics_.models(), &statistics_.testers()};
  const int choices[] = {statistics_.model_choice(), statistics_.tester_choice()};
  for (int i = 0; i < 2; ++i) {
    QComboBox* list = filters_[i];
    QStringList entries;
    for (int j = 0; j < list->count(); ++j) entries << list->itemText(j);
    // Items are rebuilt only when they differ from the core's list; the current index is set
    // either way.
    if (entries != *lists[i]) {
      list->clear();
      list->addItems(*lists[i]);
    }
    list->setCurrentIndex(choices[i]);
  }
  for (int i = 0; i < 2; ++i) {
    // A box being typed in keeps the operator's text.
    if (!(dates_[i]->hasFocus() && dates_[i]->isModified())) dates_[i]->setText(statistics_.date_texts()[i]);
  }
  total_->setText(statistics_.summary());
  total_->setAccessibleName(statistics_.summary());
}

void StatisticsPanel::ShowSourceChoice(bool offered, bool all_stations) {
  // The row hides with its label, and the index is still set so it is right when the row is
  // offered again.
  form_->setRowVisible(source_, offered);
  source_->setCurrentIndex(all_stations ? 1 : 0);
}

void StatisticsPanel::Run() {
  // Clearing the modified flags lets the following Refresh put the core's dates into the boxes
  // even while one of them has the focus.
  for (QLineEdit* box : dates_) box->setModified(false);
  statistics_.Run();
  Refresh();
}

void StatisticsPanel::Export() {
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export CSV"), QStringLiteral("statistics.csv"),
                                                    QStringLiteral("CSV files (*.csv)"));
  // A cancelled dialog gives an empty path, and then nothing is exported.
  if (!path.isEmpty()) statistics_.ExportCsv(path);
}

bool StatisticsPanel::eventFilter(QObject* watched, QEvent* event) {
  // A date box gaining the focus has its whole text selected, so typing replaces it.
  if (event->type() == QEvent::FocusIn) {
    for (QLineEdit* box : dates_) {
      // Selecting is queued on a zero-delay timer so it runs after the focus event, and the click
      // that caused it, have been handled.
      if (watched == box) QTimer::singleShot(0, box, &QLineEdit::selectAll);
    }
  }
  // The event is passed on, never consumed, so the box still takes the focus.
  return QGroupBox::eventFilter(watched, event);
}

void StatisticsPanel::SizeColumns() {
  // Each column as wide as its heading or a typical entry, whichever is wider: beside the
  // EEPROM editor at 1366 pixels every column, "As found" included, is on screen.
  const QFontMetrics metrics = grid_->fontMetrics();
  // Entries are indexed by ColumnAt(c), the model's own column number, not the position shown; an
  // empty entry leaves the width to the heading.
  const char* typical[] = {"KV1010-000000", "2026/12/31", "A. Weber", "", "Yes", "", "LINE1-ST2", ""};
  // A header margin on each side plus 4 pixels.
  const int padding = 2 * grid_->style()->pixelMetric(QStyle::PM_HeaderMargin) + 4;
  const StatisticsModel& model = statistics_.model();
  for (int c = 0; c < model.columnCount(); ++c) {
    const QString heading = model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    // For example, a heading 40 pixels wide beside a typical entry of 90 gives 90 plus the
    // padding.
    const int width = std::max(metrics.horizontalAdvance(heading), metrics.horizontalAdvance(QLatin1String(typical[model.ColumnAt(c)])));
    grid_->setColumnWidth(c, width + padding);
  }
}

}  // namespace cal
