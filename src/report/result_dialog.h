#pragma once

#include <QDialog>

namespace cal {

// FrmReport: the unit's verdict, PASS in green or FAIL in dark red, with the choice of
// printing the report or restarting for the next unit.
class ResultDialog : public QDialog {
  Q_OBJECT

 public:
  enum Choice { kClosed = 0, kPrint = 1, kRestart = 2 };

  ResultDialog(bool pass, QWidget* parent = nullptr);

  // DialogChoice: 0 when closed without a button.
  int choice() const { return choice_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int choice_ = kClosed;
};

}  // namespace cal
