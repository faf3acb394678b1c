/*
 * Records ReportCanvas calls as SVG markup in millimetres. Drawing calls append elements to page_;
 * NewPage wraps page_ in an <svg> element, appends it to pages_ and starts an empty page. Text is
 * measured with font metrics on a 1 by 1 image set to 1200 dots per inch, then converted to
 * millimetres, so the layout code receives sizes in the same units it draws in.
 */
#include "report/svg_canvas.h"

#include <QFontMetricsF>

#include "report/pdf_canvas.h"

namespace cal {

namespace {

// Metrics come in device pixels at this resolution: pixels * 25.4 / 1200 gives millimetres, so 120
// pixels are 2.54 mm.
constexpr double kDpi = 1200.0;
// One dot of width is 25.4 / 300 = 0.0847 mm, written as "0.08".
constexpr double kLineDpi = 300.0;  // what one "device dot" of a line width is

// Every coordinate is written with two decimals.
QString Mm(double v) { return QString::number(v, 'f', 2); }

QString Escaped(const QString& text) { return text.toHtmlEscaped(); }

}  // namespace

SvgCanvas::SvgCanvas() : device_(1, 1, QImage::Format_RGB32) {
  device_.setDotsPerMeterX(qRound(kDpi / 0.0254));
  device_.setDotsPerMeterY(qRound(kDpi / 0.0254));
  font_ = QFont(QStringLiteral("DejaVu Sans"));
  font_.setStyleHint(QFont::SansSerif);
  SetFont(8, false);
}

double SvgCanvas::PageWidth() const { return PdfCanvas::kPrintableWidth; }
double SvgCanvas::PageHeight() const { return PdfCanvas::kPrintableHeight; }

void SvgCanvas::SetFont(double points, bool bold) {
  font_.setPointSizeF(points);
  font_.setBold(bold);
}

double SvgCanvas::TextWidth(const QString& text) const {
  return QFontMetricsF(font_, &device_).horizontalAdvance(text) * 25.4 / kDpi;
}

double SvgCanvas::TextHeight(const QString&) const { return QFontMetricsF(font_, &device_).height() * 25.4 / kDpi; }

void SvgCanvas::Text(double x, double y, const QString& text) {
  // The caller's y is the top of the text while SVG places text by its baseline, so the ascent is
  // added. The font size is converted from points, so 8 pt is 2.82 mm.
  const double ascent = QFontMetricsF(font_, &device_).ascent() * 25.4 / kDpi;
  page_ += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"%3\"%4 fill=\"%5\">%6</text>")
               .arg(Mm(x), Mm(y + ascent), Mm(font_.pointSizeF() * 25.4 / 72.0),
                    font_.bold() ? QStringLiteral(" font-weight=\"bold\"") : QString(), colour_.name(), Escaped(text));
}

QString SvgCanvas::Stroke() const {
  return QStringLiteral("stroke=\"%1\" stroke-width=\"%2\"%3")
      .arg(colour_.name(), Mm(line_dots_ * 25.4 / kLineDpi),
           dotted_ ? QStringLiteral(" stroke-dasharray=\"0.3 0.3\"") : QString());
}

void SvgCanvas::Line(double x1, double y1, double x2, double y2) {
  page_ += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%4\" %5/>").arg(Mm(x1), Mm(y1), Mm(x2), Mm(y2), Stroke());
}

void SvgCanvas::Rectangle(double x1, double y1, double x2, double y2) {
  page_ += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"none\" %5/>")
               .arg(Mm(std::min(x1, x2)), Mm(std::min(y1, y2)), Mm(std::abs(x2 - x1)), Mm(std::abs(y2 - y1)), Stroke());
}

bool SvgCanvas::NewPage() {
  // The page size fills %1 and %2 in both places. Pages are numbered from 1, and the drawn content
  // goes in last, so any "%" followed by a digit inside it is not taken by an earlier arg.
  pages_ << QStringLiteral(
                "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %1 %2\" width=\"%1mm\" height=\"%2mm\" "
                "font-family=\"DejaVu Sans, sans-serif\" xml:space=\"preserve\" role=\"img\" aria-label=\"Report page %3\">"
                "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>%4</svg>")
                .arg(Mm(PageWidth()), Mm(PageHeight()))
                .arg(pages_.size() + 1)
                .arg(page_);
  page_.clear();
  return true;
}

// Closes the page drawn since the last NewPage; ending right after a NewPage adds an empty page.
bool SvgCanvas::EndDocument() { return NewPage(); }

}  // namespace cal
