#pragma once

#include <QCursor>
#include <QGroupBox>
#include <QPointer>
#include <array>

#include "tables/deviation_chart.h"

class QLabel;
class QLineEdit;

namespace cal {

// The chart tool's pointers over a chart: the normal one (the tool is off), "enlarge this
// chart" and "back to both charts".
enum class ChartPointer { kNormal, kEnlarge, kRestore };

// A deviation chart beside its test table (PVV for voltage, PCV for current): the trace of
// Output - Display over the steps against the dotted accuracy band, on a fixed grid, with
// the range boxes (LV/LC), the zero label (LVA/LCA), the axis end labels (LVT/LCT) and the
// "Step" caption. It holds no data of its own: every paint reads the table and the scale it
// was last given, at the widget's real size.
class DeviationChartView : public QGroupBox {
  Q_OBJECT

 public:
  // What the station decides about the chart's scale.
  struct Scale {
    std::array<QString, 2> range;      // the range boxes' texts: upper, lower
    int spots = 0;                     // CmbSpots
    double grid = 0.1;                 // spacing of the horizontal grid lines
    std::array<QString, 2> axis_ends;  // under the first and the last step
    friend bool operator==(const Scale&, const Scale&) = default;
  };

  DeviationChartView(const TestTable& table, QWidget* parent = nullptr);

  void SetScale(const Scale& scale);
  void SetPointer(ChartPointer pointer);
  // Plots another table of the same kind (the unit as found or as left); `as_found` names it
  // in the chart's title.
  void SetTable(const TestTable& table, bool as_found);
  // The pointer images of the chart tool, and the tool bar's images for its two captions.
  static QCursor PointerCursor(ChartPointer pointer);
  static QIcon ToolIcon(bool enlarged_view);

  // The layout of the last scale and the table, in chart coordinates.
  WindowChartLayout Layout() const;
  // The plot area inside the widget, in pixels.
  QRect PlotRect() const;

 signals:
  // A range box confirmed by Enter or left after an edit.
  void RangeEdited(int index, const QString& text);
  void DoubleClicked();
  // A click while the chart tool is on.
  void ToolClicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  // Places the boxes and labels around the plot area.
  void PlaceControls();
  int BoxWidth() const;
  void TableChanged();
  static QPointF Map(const QRect& plot, const WindowChartLayout& layout, double x, double y);

  // The rows to draw (none once the table is gone: the station ends before its window).
  const TestTable::Rows& Rows() const;

  QPointer<const TestTable> table_;
  Scale scale_;
  ChartPointer pointer_ = ChartPointer::kNormal;
  std::array<QLineEdit*, 2> range_boxes_{};
  QLabel* zero_label_ = nullptr;
  std::array<QLabel*, 2> axis_ends_{};
  QLabel* step_caption_ = nullptr;
};

}  // namespace cal
