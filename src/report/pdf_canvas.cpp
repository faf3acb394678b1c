/*
 * Draws the report on a QPainter device, taking millimetres from the printable page's top left and
 * turning them into device pixels with Px: mm × dpi / 25.4. Font, colour, dot width and dotting
 * are kept in members, and every change to them builds a new pen through ApplyPen. Begin must run
 * before any drawing, since it sets the page measures and the dpi and starts the painter;
 * EndPainting ends it. PdfCanvas builds a QPdfWriter over an in-memory QBuffer at 1200 dpi on A4,
 * begins painting in its own constructor and keeps the result in ok_.
 */
#include "report/pdf_canvas.h"

#include <QFontMetricsF>
#include <QMarginsF>
#include <QPageLayout>
#include <QPen>

namespace cal {

bool PainterCanvas::Begin(QPaintDevice* device, double page_width_mm, double page_height_mm, double dots_per_inch) {
  page_width_mm_ = page_width_mm;
  page_height_mm_ = page_height_mm;
  device_dpi_ = dots_per_inch;
  if (!painter_.begin(device)) return false;
  // Not every device is paged; with paged_ null, NewPage returns false.
  paged_ = dynamic_cast<QPagedPaintDevice*>(device);
  painter_.setRenderHint(QPainter::Antialiasing);
  font_ = QFont(QStringLiteral("DejaVu Sans"));
  font_.setStyleHint(QFont::SansSerif);
  // Starts at 8 pt regular, then builds the pen for the default colour, one dot wide.
  SetFont(8, false);
  ApplyPen();
  return true;
}

bool PainterCanvas::NewPage() { return paged_ != nullptr && paged_->newPage(); }

bool PainterCanvas::EndPainting() { return painter_.isActive() && painter_.end(); }

void PainterCanvas::SetFont(double points, bool bold) {
  font_.setPointSizeF(points);
  font_.setBold(bold);
  painter_.setFont(font_);
}

double PainterCanvas::TextWidth(const QString& text) const {
  // Metrics come in device pixels and are turned back into mm: 1200 px at 1200 dpi is 25.4 mm.
  return QFontMetricsF(font_, painter_.device()).horizontalAdvance(text) * 25.4 / device_dpi_;
}

// The text is ignored: the height is the font's line height, the same for any string.
double PainterCanvas::TextHeight(const QString&) const {
  return QFontMetricsF(font_, painter_.device()).height() * 25.4 / device_dpi_;
}

void PainterCanvas::Text(double x, double y, const QString& text) {
  const QFontMetricsF metrics(font_, painter_.device());
  painter_.setPen(colour_);
  // drawText takes the baseline, so the ascent is added to make y the text's top. The plain colour
  // pen used for the text is then replaced by the full line pen again.
  painter_.drawText(QPointF(Px(x), Px(y) + metrics.ascent()), text);
  ApplyPen();
}

void PainterCanvas::SetLineWidth(int dots) {
  line_dots_ = dots;
  ApplyPen();
}

void PainterCanvas::SetDotted(bool dotted) {
  dotted_ = dotted;
  ApplyPen();
}

void PainterCanvas::SetColour(const QColor& colour) {
  colour_ = colour;
  ApplyPen();
}

void PainterCanvas::ApplyPen() {
  QPen pen(colour_);
  // Widths are given in 300-dpi dots, so at 1200 dpi a 4-dot line is 16 px, about 0.34 mm.
  pen.setWidthF(line_dots_ * device_dpi_ / line_dpi_);
  pen.setStyle(dotted_ ? Qt::DotLine : Qt::SolidLine);
  // Flat caps end each line exactly at its end points, which the frames and grids depend on.
  pen.setCapStyle(Qt::FlatCap);
  painter_.setPen(pen);
  painter_.setBrush(Qt::NoBrush);
}

void PainterCanvas::Line(double x1, double y1, double x2, double y2) {
  painter_.drawLine(QPointF(Px(x1), Px(y1)), QPointF(Px(x2), Px(y2)));
}

void PainterCanvas::Rectangle(double x1, double y1, double x2, double y2) {
  // normalized() accepts the two corners in any order.
  painter_.drawRect(QRectF(QPointF(Px(x1), Px(y1)), QPointF(Px(x2), Px(y2))).normalized());
}

// The comma expression opens the buffer before the writer is built on it; this relies on buffer_
// being declared before writer_.
PdfCanvas::PdfCanvas() : writer_((buffer_.open(QIODevice::WriteOnly), &buffer_)) {
  constexpr double kResolution = 1200.0;
  writer_.setResolution(static_cast<int>(kResolution));
  writer_.setTitle(QStringLiteral("Calibration report"));
  writer_.setCreator(QStringLiteral("Calibration station"));
  // The side margins centre the printable width on the 210 mm sheet: (210 - 203.2) / 2 = 3.4 mm.
  const double side = (210.0 - kPrintableWidth) / 2.0;
  writer_.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                    QMarginsF(side, kMarginHeight, side, kMarginHeight), QPageLayout::Millimeter));
  // The canvas's page is the printable area, 203.2 × 288.6 mm, not the whole sheet.
  ok_ = Begin(&writer_, kPrintableWidth, kPrintableHeight, kResolution);
}

bool PdfCanvas::EndDocument() { return EndPainting(); }

}  // namespace cal
