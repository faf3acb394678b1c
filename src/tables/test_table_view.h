#pragma once

#include <QPointer>
#include <QTableView>

class QKeyEvent;

#include "tables/test_table.h"

namespace cal {

// Shows a test table as the station's grid: its two heading rows merged as they belong and
// fixed above the spot rows, columns as wide as their twips, verdict colours from the model.
// The view itself shows the spot rows; a second view on the same model shows the headings.
class TestTableView : public QTableView {
  Q_OBJECT

 public:
  TestTableView(TestTable* table, const QString& accessible_name, QWidget* parent = nullptr);

  // While the devices are busy (a stage fills the tables) the Output column takes no typing.
  void set_output_editable(bool editable) { output_editable_ = editable; }

 signals:
  // A click or a double click on a Setting cell (spot counts from 0).
  void SettingClicked(int spot);
  void SettingDoubleClicked(int spot);

 protected:
  void updateGeometries() override;
  // The Output column takes a meter value typed by hand: the table's typing rules, Delete
  // empties the cell, Enter or leaving the cell confirms what was typed.
  void keyPressEvent(QKeyEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void ApplyLayout();
  // Confirms the Output typed into the cell being left.
  void ConfirmTyped();

  QPointer<TestTable> table_;  // the station's; gone first when the program ends
  QTableView* heading_;  // model rows 0 and 1 (objectName "<grid>Heading")
  bool output_editable_ = true;
  int typed_spot_ = -1;  // the Output cell typed into since it became current
};

}  // namespace cal
