#pragma once

#include <QGroupBox>
#include <array>

#include "calibration/wizard_state.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace cal {

class Station;

// The wizard on the window: stage indicators with their labels, the two buttons, the two
// check boxes and the progress bar.
class WizardPanel : public QGroupBox {
  Q_OBJECT

 public:
  explicit WizardPanel(Station& station, QWidget* parent = nullptr);
  void Refresh(const WizardState& state);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Station& station_;
  std::array<QLabel*, 3> indicators_{};
  std::array<QLabel*, 3> labels_{};
  QPushButton* back_ = nullptr;
  QPushButton* main_ = nullptr;
  QCheckBox* only_read_ = nullptr;
  QCheckBox* small_cal_ = nullptr;
  QProgressBar* progress_ = nullptr;
};

}  // namespace cal
