#pragma once

#include <QTableView>

#include "tables/test_table.h"

namespace cal {

// Shows a test table as the station's grid: its two heading rows merged as they belong,
// columns as wide as their twips, verdict colours from the model.
class TestTableView : public QTableView {
  Q_OBJECT

 public:
  TestTableView(TestTable* table, const QString& accessible_name, QWidget* parent = nullptr);

 private:
  void ApplyLayout();
};

}  // namespace cal
