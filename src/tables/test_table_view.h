#pragma once

#include <QTableView>

#include "tables/test_table.h"

namespace cal {

// Shows a test table as the station's grid: its two heading rows merged as they belong and
// fixed above the spot rows, columns as wide as their twips, verdict colours from the model.
// The view itself shows the spot rows; a second view on the same model shows the headings.
class TestTableView : public QTableView {
  Q_OBJECT

 public:
  TestTableView(TestTable* table, const QString& accessible_name, QWidget* parent = nullptr);

 protected:
  void updateGeometries() override;

 private:
  void ApplyLayout();

  QTableView* heading_;  // model rows 0 and 1 (objectName "<grid>Heading")
};

}  // namespace cal
