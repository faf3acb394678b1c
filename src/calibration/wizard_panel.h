#pragma once

#include <QGroupBox>
#include <array>

#include "base/exchange_guard.h"
#include "calibration/wizard_state.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace cal {

// The wizard on the window: stage indicators with their labels, the two buttons, the two
// check boxes and the progress bar. It shows the wizard's state and tells of the
// operator's presses; the window hands them to the wizard.
class WizardPanel : public QGroupBox {
  Q_OBJECT

 public:
  explicit WizardPanel(QWidget* parent = nullptr);
  void Refresh(const WizardState& state, const ExchangeGuard& guard);

 signals:
  void BackClicked();
  void MainClicked();
  void OnlyReadClicked(bool ticked);
  void SmallCalClicked(bool ticked);
  void AsFoundToggled(bool ticked);
  void StageLabelDoubleClicked(int index);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::array<QLabel*, 3> indicators_{};
  std::array<QLabel*, 3> labels_{};
  QPushButton* back_ = nullptr;
  QPushButton* main_ = nullptr;
  QCheckBox* only_read_ = nullptr;
  QCheckBox* small_cal_ = nullptr;
  QCheckBox* as_found_ = nullptr;
  QProgressBar* progress_ = nullptr;
};

}  // namespace cal
