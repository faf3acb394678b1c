#include "tables/test_table_view.h"

#include <QHeaderView>

namespace cal {

TestTableView::TestTableView(TestTable* table, const QString& accessible_name, QWidget* parent)
    : QTableView(parent) {
  setObjectName(table->ObjectName());
  setAccessibleName(accessible_name);
  setModel(table);
  horizontalHeader()->hide();
  verticalHeader()->hide();
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setAlternatingRowColors(false);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  connect(table, &QAbstractItemModel::modelReset, this, &TestTableView::ApplyLayout);
  // The row being measured stays in view.
  connect(table, &TestTable::CurrentSpotChanged, this, [this, table](int spot) {
    if (spot < 0) return;
    const QModelIndex cell = table->index(spot + TestTable::kHeaderRows, TestTable::kSetting);
    setCurrentIndex(cell);
    scrollTo(cell);
  });
  ApplyLayout();
}

void TestTableView::ApplyLayout() {
  clearSpans();
  setSpan(0, TestTable::kStep, 2, 1);
  setSpan(0, TestTable::kSetting, 1, 3);
  // Twips are 1/1440 inch; never narrower than the texts they hold.
  const double pixels_per_twip = logicalDpiX() / 1440.0;
  const int digits = fontMetrics().horizontalAdvance(QStringLiteral("00.000")) + 12;
  for (int column = 0; column < TestTable::kColumns; ++column) {
    setColumnWidth(column, std::max(static_cast<int>(TestTable::kWidthTwips[column] * pixels_per_twip * 1.5),
                                    column == TestTable::kStep ? digits / 2 : digits));
    // The value columns share the room the view has.
    horizontalHeader()->setSectionResizeMode(
        column, column == TestTable::kStep ? QHeaderView::Fixed : QHeaderView::Stretch);
  }
  horizontalHeader()->setMinimumSectionSize(digits / 2);
}

}  // namespace cal
