#pragma once

#include <QGroupBox>
#include <array>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;

namespace cal {

class EepromEditor;
class ExchangeGuard;

// PEEP: the EEPROM editor's grid FGridEEP with its buttons. It drives the editor's core
// object; the window shows it while CekEEP is ticked.
class EepromPanel : public QGroupBox {
  Q_OBJECT

 public:
  EepromPanel(EepromEditor& editor, QWidget* parent = nullptr);
  void Refresh(const ExchangeGuard& guard);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ChooseBackup();

  EepromEditor& editor_;
  QTableView* grid_ = nullptr;
  QCheckBox* hex_ = nullptr;
  QLabel* note_ = nullptr;
  std::array<QPushButton*, 5> buttons_{};
};

}  // namespace cal
