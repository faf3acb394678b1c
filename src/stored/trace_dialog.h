#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QTableView;

namespace cal {

class UnitTrace;

// "Trace…": the unit's exchanges with the supply and the meter as the day's trace holds them,
// failed ones highlighted, filtered by port. Read-only.
class TraceDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TraceDialog(UnitTrace& trace, QWidget* parent = nullptr);
  // Shows the trace as loaded: its ports, its summary and its lines.
  void Refresh();

 private:
  UnitTrace& trace_;
  QComboBox* port_ = nullptr;
  QLabel* summary_ = nullptr;
  QTableView* grid_ = nullptr;
};

}  // namespace cal
