/*
 * Draws a test table's deviation chart inside a group box and turns range-box edits and chart-tool
 * clicks into signals. The table's reset and data-change signals call TableChanged, which
 * refreshes the accessible summary and repaints. SetScale stores the station's scale, rewrites the
 * boxes and axis labels, and re-places the controls only on a real change. Painting, placing and
 * tooltips each rebuild a WindowChartLayout from the stored scale and the current rows, and Map
 * turns its coordinates into pixels of PlotRect.
 */
#include "tables/deviation_chart_view.h"

#include <QEvent>
#include <QHelpEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <cmath>

namespace cal {

namespace {

const QColor kBackground(0, 0, 0);
const QColor kGridColour(0, 64, 0);
const QColor kBandColour(80, 80, 80);
const QColor kTraceColour(255, 255, 0);

// A magnifier with a plus or a minus: the pointers of the chart tool.
QPixmap Magnifier(bool plus) {
  QPixmap image(32, 32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Each shape is stroked twice, white and wide under black and narrow, so the pointer keeps a
  // white outline on any background.
  for (auto [colour, width] : {std::pair{QColor(Qt::white), 5.0}, std::pair{QColor(Qt::black), 2.5}}) {
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(12, 12), 8, 8);
    p.drawLine(QPointF(18, 18), QPointF(28, 28));
    p.drawLine(QPointF(8, 12), QPointF(16, 12));
    if (plus) p.drawLine(QPointF(12, 8), QPointF(12, 16));
  }
  return image;
}

// The tool bar's images: four arrows out of a frame (a chart's own view) or into it (both
// charts again).
QPixmap FrameArrows(bool outwards) {
  QPixmap image(24, 24);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(40, 40, 40), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawRect(QRectF(7.5, 7.5, 9, 9));
  for (const QPointF corner : {QPointF(-1, -1), QPointF(1, -1), QPointF(1, 1), QPointF(-1, 1)}) {
    const QPointF inner = QPointF(12, 12) + corner * 5.5;
    const QPointF outer = QPointF(12, 12) + corner * 10;
    const QPointF tip = outwards ? outer : inner;
    const QPointF tail = outwards ? inner : outer;
    p.drawLine(tail, tip);
    // The tail is 4.5 pixels from the tip on each axis, so back reaches 3.5 pixels toward it.
    // Outwards at corner (1, 1), the barbs run from (22, 22) to (18.5, 22) and (22, 18.5).
    const QPointF back = (tail - tip) * (3.5 / 4.5);
    p.drawLine(tip, tip + QPointF(back.x(), 0));
    p.drawLine(tip, tip + QPointF(0, back.y()));
  }
  return image;
}

}  // namespace

QCursor DeviationChartView::PointerCursor(ChartPointer pointer) {
  if (pointer == ChartPointer::kNormal) return QCursor(Qt::ArrowCursor);
  // The plus lens enlarges and the minus lens restores; the hot spot is the lens's centre at (12,
  // 12).
  return QCursor(Magnifier(pointer == ChartPointer::kEnlarge), 12, 12);
}

QIcon DeviationChartView::ToolIcon(bool enlarged_view) { return QIcon(FrameArrows(!enlarged_view)); }

DeviationChartView::DeviationChartView(const TestTable& table, QWidget* parent)
    : QGroupBox(parent), table_(&table) {
  const bool volts = table.kind() == TestTable::Kind::kVoltage;
  const QString prefix = volts ? QStringLiteral("LV") : QStringLiteral("LC");
  const QString quantity = volts ? QStringLiteral("Voltage") : QStringLiteral("Current");
  setObjectName(volts ? QStringLiteral("PVV") : QStringLiteral("PCV"));
  setAccessibleName(quantity + QStringLiteral(" deviation chart"));
  setMinimumSize(260, 150);
  setFocusPolicy(Qt::NoFocus);

  const char* const limits[] = {"upper limit", "lower limit"};
  for (int i = 0; i < 2; ++i) {
    auto* box = new QLineEdit(this);
    box->setObjectName(QStringLiteral("%1(%2)").arg(prefix).arg(i));
    box->setAccessibleName(QStringLiteral("%1 chart %2").arg(quantity, QLatin1String(limits[i])));
    box->setAlignment(Qt::AlignRight);
    box->installEventFilter(this);
    connect(box, &QLineEdit::editingFinished, this, [this, box, i] {
      box->setModified(false);  // the written-back text may replace it
      emit RangeEdited(i, box->text());
    });
    // Enter redraws and leaves the whole text selected for the next value.
    connect(box, &QLineEdit::returnPressed, box, [box] { QTimer::singleShot(0, box, &QLineEdit::selectAll); });
    range_boxes_[i] = box;
  }
  zero_label_ = new QLabel(QStringLiteral("0"), this);
  zero_label_->setObjectName(prefix + QStringLiteral("A"));
  zero_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  for (int i = 0; i < 2; ++i) {
    axis_ends_[i] = new QLabel(this);
    axis_ends_[i]->setObjectName(QStringLiteral("%1T(%2)").arg(prefix).arg(i));
    axis_ends_[i]->setAlignment(Qt::AlignCenter);
  }
  step_caption_ = new QLabel(QStringLiteral("Step"), this);
  step_caption_->setObjectName(prefix + QStringLiteral("Step"));
  step_caption_->setAlignment(Qt::AlignCenter);

  SetTable(table, false);
}

void DeviationChartView::SetTable(const TestTable& table, bool as_found) {
  if (table_) disconnect(table_, nullptr, this, nullptr);
  table_ = &table;
  const bool volts = table.kind() == TestTable::Kind::kVoltage;
  setTitle((volts ? QStringLiteral("Voltage") : QStringLiteral("Current")) +
           QStringLiteral(" deviation (Output − Display)") + (as_found ? QStringLiteral(", as found") : QString()));
  // Every change of the table redraws the chart: a rebuild, each verification row, a
  // typed Output.
  connect(&table, &QAbstractItemModel::modelReset, this, &DeviationChartView::TableChanged);
  connect(&table, &QAbstractItemModel::dataChanged, this, &DeviationChartView::TableChanged);
  // Drawn at once, since swapping tables emits neither connected signal.
  TableChanged();
}

const TestTable::Rows& DeviationChartView::Rows() const {
  // A destroyed table leaves the QPointer null; a static empty set is returned so the reference
  // stays valid.
  static const TestTable::Rows kNone;
  return table_ ? table_->rows() : kNone;
}

void DeviationChartView::SetScale(const Scale& scale) {
  // changed compares every field, axis texts included, and only decides whether controls are
  // re-placed and the chart repainted.
  const bool changed = !(scale == scale_);
  scale_ = scale;
  for (int i = 0; i < 2; ++i) {
    QLineEdit* box = range_boxes_[i];
    // A box being typed in keeps the operator's text until it is confirmed.
    if (box->hasFocus() && box->isModified()) continue;
    // setText is called only on a real difference, since it also moves the cursor and clears the
    // selection and the modified flag.
    if (box->text() != scale.range[i]) box->setText(scale.range[i]);
  }
  for (int i = 0; i < 2; ++i) axis_ends_[i]->setText(scale.axis_ends[i]);
  if (changed) {
    PlaceControls();
    update();
  }
}

void DeviationChartView::SetPointer(ChartPointer pointer) {
  if (pointer == pointer_) return;
  pointer_ = pointer;
  setCursor(PointerCursor(pointer));
}

WindowChartLayout DeviationChartView::Layout() const {
  // The texts are parsed on every call; ChartRange::Read separates equal limits, so the span Map
  // divides by is never zero.
  const ChartRange range = ChartRange::Read(Rows().kind, scale_.range[0], scale_.range[1]);
  return WindowChartLayout::Make(Rows(), range, scale_.spots, scale_.grid);
}

int DeviationChartView::BoxWidth() const { return fontMetrics().horizontalAdvance(QStringLiteral("-00.00A")) + 16; }

QRect DeviationChartView::PlotRect() const {
  // PlaceControls repeats these margins, so both must change together.
  const QRect inner = contentsRect().adjusted(6, 4, -10, -6);
  const int box_width = BoxWidth();
  const int label_height = fontMetrics().height();
  return inner.adjusted(box_width + 6, 0, 0, -(label_height + 6));
}

QPointF DeviationChartView::Map(const QRect& plot, const WindowChartLayout& layout, double x, double y) {
  const double span = layout.range.upper - layout.range.lower;
  // x runs linearly from 0 at the left to x_max at the right; y is flipped so range.upper is the
  // top. With limits 0.5 and −0.5, top 10 and height 100, y = 0 lands at 10 + 0.5 / 1 × 100 = 60.
  return {plot.left() + x / layout.x_max * plot.width(), plot.top() + (layout.range.upper - y) / span * plot.height()};
}

void DeviationChartView::PlaceControls() {
  const QRect plot = PlotRect();
  const QRect inner = contentsRect().adjusted(6, 4, -10, -6);
  const int box_width = BoxWidth();
  const int box_height = range_boxes_[0]->sizeHint().height();
  range_boxes_[0]->setGeometry(inner.left(), plot.top(), box_width, box_height);
  // QRect::bottom() is top + height − 1, hence the +1 that lines the box's bottom up with the
  // plot's.
  range_boxes_[1]->setGeometry(inner.left(), plot.bottom() - box_height + 1, box_width, box_height);

  const WindowChartLayout layout = Layout();
  const int label_height = fontMetrics().height();
  // ZeroLabelTop is relative to the plot, so plot.top() is added; when there is no position the
  // label is hidden.
  const std::optional<double> zero_top = layout.ZeroLabelTop(plot.height(), label_height);
  zero_label_->setVisible(zero_top.has_value());
  if (zero_top) zero_label_->setGeometry(inner.left(), plot.top() + static_cast<int>(*zero_top), box_width, label_height);

  // The axis ends under the first and the last step, "Step" between them.
  const int label_top = plot.bottom() + 4;
  const int end_width = fontMetrics().horizontalAdvance(QStringLiteral("000.00A")) + 8;
  const double first_x = Map(plot, layout, 1, 0).x();
  const double last_x = Map(plot, layout, layout.steps, 0).x();
  // Centred under their steps, but never beyond the chart's edges.
  auto place_end = [&](QLabel* label, double x) {
    // Clamped to the inner rectangle, so a label under step 1 of a narrow chart starts at its left
    // edge instead of sticking out.
    const int left = std::clamp(static_cast<int>(x) - end_width / 2, inner.left(), inner.right() - end_width);
    label->setGeometry(left, label_top, end_width, label_height);
  };
  place_end(axis_ends_[0], first_x);
  place_end(axis_ends_[1], last_x);
  const int caption_width = fontMetrics().horizontalAdvance(step_caption_->text()) + 8;
  step_caption_->setGeometry(static_cast<int>((first_x + last_x) / 2) - caption_width / 2, label_top, caption_width,
                             label_height);
}

void DeviationChartView::TableChanged() {
  setAccessibleDescription(DeviationChart(Rows()).Summary());
  update();
}

void DeviationChartView::resizeEvent(QResizeEvent* event) {
  QGroupBox::resizeEvent(event);
  PlaceControls();
}

void DeviationChartView::paintEvent(QPaintEvent* event) {
  QGroupBox::paintEvent(event);
  const QRect plot = PlotRect();
  if (plot.width() < 10 || plot.height() < 10) return;
  const WindowChartLayout layout = Layout();
  QPainter p(this);
  p.fillRect(plot, kBackground);
  // The layout keeps lines beyond the range, so the clip keeps them inside the plot.
  p.setClipRect(plot);

  // The grid: the first vertical line and the zero line are twice as wide.
  for (const auto& line : layout.vertical) {
    p.setPen(QPen(kGridColour, line.width));
    p.drawLine(Map(plot, layout, line.at, layout.range.upper), Map(plot, layout, line.at, layout.range.lower));
  }
  for (const auto& line : layout.horizontal) {
    p.setPen(QPen(kGridColour, line.width));
    p.drawLine(Map(plot, layout, 0, line.at), Map(plot, layout, layout.x_max, line.at));
  }

  // Only band and trace are antialiased; the grid is drawn before this.
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kBandColour, 1, Qt::DotLine));
  for (const auto& s : layout.segments) {
    // Each segment adds one piece of the band's upper line at +band and one of its lower line at
    // −band; steps without a point leave a gap.
    p.drawLine(Map(plot, layout, s.from.step, s.from.band), Map(plot, layout, s.to.step, s.to.band));
    p.drawLine(Map(plot, layout, s.from.step, -s.from.band), Map(plot, layout, s.to.step, -s.to.band));
  }
  p.setPen(QPen(kTraceColour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  for (const auto& s : layout.segments) {
    p.drawLine(Map(plot, layout, s.from.step, s.from.deviation), Map(plot, layout, s.to.step, s.to.deviation));
  }
}

bool DeviationChartView::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    // The nearest step under the pointer, in words.
    auto* help = static_cast<QHelpEvent*>(event);
    const QRect plot = PlotRect();
    const WindowChartLayout layout = Layout();
    // Inverts Map's x and rounds: with a 200-pixel plot and x_max 11, a pointer 55 pixels in gives
    // 55 × 11 / 200 = 3.025, step 3.
    const int step = static_cast<int>(std::lround((help->pos().x() - plot.left()) * layout.x_max / plot.width()));
    const QString text = plot.contains(help->pos()) ? DeviationChart(Rows()).Describe(step) : QString();
    // With no text, whether outside the plot or for an empty description, any tip is hidden. The
    // event is still consumed, so the group box shows no tooltip of its own.
    if (text.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), text, this);
    }
    return true;
  }
  return QGroupBox::event(event);
}

bool DeviationChartView::eventFilter(QObject* watched, QEvent* event) {
  // A range box gaining the focus has its whole text selected, so typing replaces it.
  if (event->type() == QEvent::FocusIn) {
    for (QLineEdit* box : range_boxes_) {
      // Queued so it runs after the box has handled the focus event and any click that brought it,
      // which would otherwise replace the selection with a cursor position.
      if (watched == box) QTimer::singleShot(0, box, &QLineEdit::selectAll);
    }
  }
  return QGroupBox::eventFilter(watched, event);
}

void DeviationChartView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && pointer_ != ChartPointer::kNormal) emit ToolClicked();
  QGroupBox::mousePressEvent(event);
}

void DeviationChartView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // With the tool on, the second press of a double click is one more click.
    if (pointer_ != ChartPointer::kNormal) {
      // Qt delivers the second press of a double click as this event and not as a press, so
      // without this the tool would miss every second click.
      emit ToolClicked();
    } else {
      emit DoubleClicked();
    }
  }
  QGroupBox::mouseDoubleClickEvent(event);
}

}  // namespace cal
