#pragma once

#include <QColor>
#include <QString>

namespace cal {

// Where the report page is drawn: positions and sizes in millimetres from the top left
// corner of the printable page, fonts in points, line widths in device dots.
class ReportCanvas {
 public:
  virtual ~ReportCanvas() = default;

  virtual double PageWidth() const = 0;
  // The printable height: nothing is drawn below it.
  virtual double PageHeight() const = 0;
  virtual void SetFont(double points, bool bold) = 0;
  virtual double TextWidth(const QString& text) const = 0;
  virtual double TextHeight(const QString& text) const = 0;
  // Text with its top left corner at (x, y).
  virtual void Text(double x, double y, const QString& text) = 0;
  virtual void SetLineWidth(int dots) = 0;
  virtual void SetDotted(bool dotted) = 0;
  virtual void SetColour(const QColor& colour) = 0;
  virtual void Line(double x1, double y1, double x2, double y2) = 0;
  virtual void Rectangle(double x1, double y1, double x2, double y2) = 0;
  // Starts the next page; false when the device cannot.
  virtual bool NewPage() = 0;
  // Ends the document: the page goes out. False when it could not be written.
  virtual bool EndDocument() = 0;
};

}  // namespace cal
