/*
 * Shows a TestTable as a grid whose own rows are the spot rows, while a second QTableView, placed
 * over the horizontal header, shows the model's two heading rows with their merged cells. The
 * header's height and section sizes drive the heading view, and signals keep column widths and
 * horizontal scrolling in step. Keys in the Output column go to the table's typing, clearing and
 * confirming methods. `typed_spot_` remembers which Output was typed into, so Enter, a move to
 * another cell or a loss of focus confirms it exactly once.
 */
#include "tables/test_table_view.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>

namespace cal {

TestTableView::TestTableView(TestTable* table, const QString& accessible_name, QWidget* parent)
    : QTableView(parent), table_(table), heading_(new QTableView(horizontalHeader())) {
  setObjectName(table->ObjectName());
  setAccessibleName(accessible_name);
  setModel(table);
  verticalHeader()->hide();
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setAlternatingRowColors(false);
  // The row height is the font's height plus 6 pixels; the heading view copies it, and the header
  // is made exactly two such rows high, so the heading rows fill the header with no gap.
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);

  // The horizontal header keeps the room above the rows and the column widths; the heading
  // rows are shown over it, so they stay in place while the spot rows scroll.
  heading_->setObjectName(table->ObjectName() + QStringLiteral("Heading"));
  heading_->setAccessibleName(accessible_name + QStringLiteral(" headings"));
  heading_->setModel(table);
  heading_->horizontalHeader()->hide();
  heading_->verticalHeader()->hide();
  // A minimum of 0 lets the heading view take any width the grid's columns have, however narrow.
  heading_->horizontalHeader()->setMinimumSectionSize(0);
  heading_->verticalHeader()->setDefaultSectionSize(verticalHeader()->defaultSectionSize());
  heading_->setFrameShape(QFrame::NoFrame);
  heading_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  heading_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  heading_->setSelectionMode(QAbstractItemView::NoSelection);
  heading_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  heading_->setFocusPolicy(Qt::NoFocus);
  // For example, a font 14 pixels high gives rows of 20 pixels and a header of 40 pixels, the room
  // the two heading rows need.
  horizontalHeader()->setFixedHeight(TestTable::kHeaderRows * verticalHeader()->defaultSectionSize());
  // Stretching columns resize whenever the view does; each change is copied so the headings stay
  // over their columns.
  connect(horizontalHeader(), &QHeaderView::sectionResized, heading_,
          [this](int column, int, int width) { heading_->setColumnWidth(column, width); });
  // The heading view has no scroll bars of its own, so the grid's horizontal scroll bar moves
  // both.
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, heading_->horizontalScrollBar(),
          &QScrollBar::setValue);

  connect(table, &QAbstractItemModel::modelReset, this, [this] {
    // A reset also drops hidden rows and spans, so the layout is applied again.
    typed_spot_ = -1;  // a rebuilt table holds nothing typed
    ApplyLayout();
  });
  // The row being measured stays in view.
  connect(table, &TestTable::CurrentSpotChanged, this, [this, table](int spot) {
    // -1 means no current spot, and nothing is selected or scrolled.
    if (spot < 0) return;
    // Model rows count the two heading rows first, so spot 0 is model row 2.
    const QModelIndex cell = table->index(spot + TestTable::kHeaderRows, TestTable::kSetting);
    setCurrentIndex(cell);
    scrollTo(cell);
  });
  connect(this, &QTableView::clicked, this, [this](const QModelIndex& cell) {
    // The spot passed out counts from 0, with the heading rows taken off.
    if (cell.column() == TestTable::kSetting) emit SettingClicked(cell.row() - TestTable::kHeaderRows);
  });
  connect(this, &QTableView::doubleClicked, this, [this](const QModelIndex& cell) {
    if (cell.column() == TestTable::kSetting) emit SettingDoubleClicked(cell.row() - TestTable::kHeaderRows);
  });
  ApplyLayout();
}

void TestTableView::keyPressEvent(QKeyEvent* event) {
  const QModelIndex cell = currentIndex();
  const int spot = cell.row() - TestTable::kHeaderRows;
  // The default handling covers editing that is switched off, any column but Output, and any row
  // outside the spots; a heading row gives a spot below 0.
  if (!table_ || !output_editable_ || cell.column() != TestTable::kOutput || spot < 0 || spot >= table_->spots()) {
    QTableView::keyPressEvent(event);
    return;
  }
  const QString text = event->text();
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    ConfirmTyped();
  } else if (event->key() == Qt::Key_Delete) {
    table_->ClearOutput(spot);
    typed_spot_ = -1;  // an empty cell is not judged
  } else if (event->key() == Qt::Key_Backspace) {
    // Backspace reaches the table as the backspace control character, which its typing rules treat
    // as dropping the last character.
    table_->TypeOutput(spot, QChar(8));
    typed_spot_ = spot;
  } else if (text.size() == 1 && text[0].isPrint()) {
    table_->TypeOutput(spot, text[0]);
    typed_spot_ = spot;
  } else {
    // Arrows and the like move the current cell, and currentChanged then confirms what was typed.
    QTableView::keyPressEvent(event);  // moving on leaves the cell
  }
}

void TestTableView::ConfirmTyped() {
  // The bounds are checked again because the table may have been rebuilt with fewer spots since
  // the typing; the QPointer is null once the table is gone.
  if (table_ && typed_spot_ >= 0 && typed_spot_ < table_->spots()) table_->ConfirmOutput(typed_spot_);
  typed_spot_ = -1;
}

void TestTableView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  // Only a real move confirms; an update that keeps the same cell current leaves the typing open.
  if (previous.row() != current.row() || previous.column() != current.column()) ConfirmTyped();
  QTableView::currentChanged(current, previous);
}

void TestTableView::focusOutEvent(QFocusEvent* event) {
  ConfirmTyped();  // nothing typed stays unjudged when the operator goes elsewhere
  QTableView::focusOutEvent(event);
}

void TestTableView::updateGeometries() {
  // The base class lays out the header first, so the heading view takes the header's new
  // rectangle.
  QTableView::updateGeometries();
  heading_->setGeometry(horizontalHeader()->rect());
}

void TestTableView::ApplyLayout() {
  // A reset forgets hidden rows: each view shows only its own part of the model.
  for (int row = 0; row < model()->rowCount(); ++row) {
    setRowHidden(row, row < TestTable::kHeaderRows);
    heading_->setRowHidden(row, row >= TestTable::kHeaderRows);
  }
  // Old spans are cleared before new ones are set, so a second call cannot leave overlapping
  // spans.
  heading_->clearSpans();
  // Step covers both heading rows; the cell to its right covers Setting, Display and Output in row
  // 0.
  heading_->setSpan(0, TestTable::kStep, 2, 1);
  heading_->setSpan(0, TestTable::kSetting, 1, 3);
  // Twips are 1/1440 inch; never narrower than the texts they hold.
  const double pixels_per_twip = logicalDpiX() / 1440.0;
  const int digits = fontMetrics().horizontalAdvance(QStringLiteral("00.000")) + 12;
  for (int column = 0; column < TestTable::kColumns; ++column) {
    setColumnWidth(column, std::max(static_cast<int>(TestTable::kWidthTwips[column] * pixels_per_twip * 1.5),
                                    column == TestTable::kStep ? digits / 2 : digits));
    // The value columns share the room the view has.
    horizontalHeader()->setSectionResizeMode(
        column, column == TestTable::kStep ? QHeaderView::Fixed : QHeaderView::Stretch);
    // The heading view starts with the same widths; later changes come through sectionResized.
    heading_->setColumnWidth(column, columnWidth(column));
  }
  // Stretching cannot then shrink any column below Step's floor.
  horizontalHeader()->setMinimumSectionSize(digits / 2);
}

}  // namespace cal
