#pragma once

#include <QBuffer>
#include <QFont>
#include <QPainter>
#include <QPdfWriter>
#include <memory>

#include "report/report_canvas.h"

namespace cal {

// Paints the report with QPainter on any paint device set up as a portrait A4 page: a PDF
// file, or a printer.
class PainterCanvas : public ReportCanvas {
 public:
  double PageWidth() const override { return page_width_mm_; }
  double PageHeight() const override { return page_height_mm_; }
  void SetFont(double points, bool bold) override;
  double TextWidth(const QString& text) const override;
  double TextHeight(const QString& text) const override;
  void Text(double x, double y, const QString& text) override;
  void SetLineWidth(int dots) override;
  void SetDotted(bool dotted) override;
  void SetColour(const QColor& colour) override;
  void Line(double x1, double y1, double x2, double y2) override;
  void Rectangle(double x1, double y1, double x2, double y2) override;
  bool NewPage() override;

 protected:
  // Starts painting; false when the device cannot be painted on.
  bool Begin(QPaintDevice* device, double page_width_mm, double page_height_mm, double dots_per_inch);
  bool EndPainting();

 private:
  double Px(double mm) const { return mm * device_dpi_ / 25.4; }
  void ApplyPen();

  QPainter painter_;
  QPagedPaintDevice* paged_ = nullptr;
  QFont font_;
  QColor colour_ = Qt::black;
  int line_dots_ = 1;
  bool dotted_ = false;
  double page_width_mm_ = 0.0;
  double page_height_mm_ = 0.0;
  double device_dpi_ = 1200.0;
  double line_dpi_ = 300.0;  // what one "device dot" of a line width is
};

// The report as a PDF document, written into memory: the writer cannot tell a failed
// write, so the bytes go to their file only when the document is whole, and that write is
// checked.
class PdfCanvas : public PainterCanvas {
 public:
  // The printable area of a common A4 printer: 203.2 mm wide, 4.2 mm margins at the top and
  // the foot.
  static constexpr double kPrintableWidth = 203.2;
  static constexpr double kMarginHeight = 4.2;
  static constexpr double kPrintableHeight = 297.0 - 2 * kMarginHeight;

  PdfCanvas();
  bool ok() const { return ok_; }
  bool EndDocument() override;
  // The whole document once it has ended.
  const QByteArray& bytes() const { return buffer_.data(); }

 private:
  QBuffer buffer_;
  QPdfWriter writer_;
  bool ok_ = false;
};

}  // namespace cal
