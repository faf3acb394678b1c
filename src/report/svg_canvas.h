#pragma once

#include <QFont>
#include <QImage>
#include <QStringList>

#include "report/report_canvas.h"

namespace cal {

// The report drawn as SVG, a picture a page, for a browser: the same layout as the PDF and
// the printer, measured with the same font at the PDF's resolution. Needs a QGuiApplication.
class SvgCanvas : public ReportCanvas {
 public:
  SvgCanvas();
  double PageWidth() const override;
  double PageHeight() const override;
  void SetFont(double points, bool bold) override;
  double TextWidth(const QString& text) const override;
  double TextHeight(const QString& text) const override;
  void Text(double x, double y, const QString& text) override;
  void SetLineWidth(int dots) override { line_dots_ = dots; }
  void SetDotted(bool dotted) override { dotted_ = dotted; }
  void SetColour(const QColor& colour) override { colour_ = colour; }
  void Line(double x1, double y1, double x2, double y2) override;
  void Rectangle(double x1, double y1, double x2, double y2) override;
  bool NewPage() override;
  bool EndDocument() override;

  // Each page as an <svg> element, its texts escaped; whole once EndDocument has run.
  const QStringList& pages() const { return pages_; }

 private:
  QString Stroke() const;

  QImage device_;  // only measures: the PDF's dots per inch
  QFont font_;
  QColor colour_ = Qt::black;
  int line_dots_ = 1;
  bool dotted_ = false;
  QString page_;
  QStringList pages_;
};

}  // namespace cal
