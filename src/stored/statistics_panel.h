#pragma once

#include <QGroupBox>
#include <array>

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

namespace cal {

class UnitStatistics;

// Frame3: the statistics panel. It drives its core object and shows its state; the window
// shows it while CekReport is ticked.
class StatisticsPanel : public QGroupBox {
  Q_OBJECT

 public:
  explicit StatisticsPanel(UnitStatistics& statistics, QWidget* parent = nullptr);
  // `idle`: no device action runs; the query and the export (and their dialogs) wait for it.
  void Refresh(bool idle = true);
  // The choice "This station" / "All stations", offered when the line has central records.
  void ShowSourceChoice(bool offered, bool all_stations);

 signals:
  void SourceChosen(bool all_stations);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Run();
  // The columns' widths for the columns shown (a seventh, the station, comes and goes).
  void SizeColumns();
  void Export();

  UnitStatistics& statistics_;
  QFormLayout* form_ = nullptr;
  QComboBox* source_ = nullptr;          // this station or all stations
  std::array<QComboBox*, 2> filters_{};  // Cmb3(0) models, Cmb3(1) testers
  std::array<QLineEdit*, 2> dates_{};    // TxtDate(0), TxtDate(1)
  QPushButton* run_ = nullptr;           // Cmd3
  QPushButton* export_ = nullptr;
  QTableView* grid_ = nullptr;           // FGrid3
  QSortFilterProxyModel* sorted_ = nullptr;
  QLabel* total_ = nullptr;              // LBTotal
};

}  // namespace cal
