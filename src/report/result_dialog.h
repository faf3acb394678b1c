#pragma once

#include <QDialog>

#include "config/station_ui.h"

namespace cal {

// FrmReport: the unit's verdict, PASS in green or FAIL in dark red, with the choice of
// printing the report or restarting for the next unit.
class ResultDialog : public QDialog {
  Q_OBJECT

 public:
  ResultDialog(bool pass, QWidget* parent = nullptr);

  // DialogChoice: kClosed when closed without a button.
  DialogChoice choice() const { return choice_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  DialogChoice choice_ = DialogChoice::kClosed;
};

}  // namespace cal
