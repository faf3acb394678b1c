#pragma once

#include <QDialog>
#include <array>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace cal {

class ReferenceRecall;

// "Report" > "Reference…": the units verified with one meter or shunt between two dates. It
// drives its core object and shows its state.
class ReferenceDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ReferenceDialog(ReferenceRecall& recall, QWidget* parent = nullptr);
  // Shows the core's state: the reference, the dates, the list and its count.
  void Refresh();

 private:
  void Find();
  void Export();

  ReferenceRecall& recall_;
  QComboBox* kind_ = nullptr;
  QLineEdit* id_ = nullptr;
  std::array<QLineEdit*, 2> dates_{};
  QPushButton* find_ = nullptr;
  QTableWidget* grid_ = nullptr;
  QLabel* count_ = nullptr;
  QPushButton* export_ = nullptr;
};

}  // namespace cal
