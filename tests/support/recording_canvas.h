#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include "report/report_canvas.h"

namespace cal::test {

// Records what is drawn, with simple fixed text metrics (0.2 mm a point a character wide,
// 0.4 mm a point high), so positions can be checked exactly.
class RecordingCanvas : public ReportCanvas {
 public:
  struct DrawnText {
    double x, y;
    QString text;
    double points;
    bool bold;
    int page = 0;
  };
  struct DrawnLine {
    double x1, y1, x2, y2;
    int width;
    QColor colour;
    bool rectangle;
    bool dotted = false;
    int page = 0;
  };

  // A4's printable area by default; Letter's is 203.2 x 271.
  static constexpr double kA4Height = 288.6;
  static constexpr double kLetterHeight = 271.0;
  explicit RecordingCanvas(double page_width = 203.2, double page_height = kA4Height)
      : page_width_(page_width), page_height_(page_height) {}

  double PageWidth() const override { return page_width_; }
  double PageHeight() const override { return page_height_; }
  void SetFont(double points, bool bold) override {
    points_ = points;
    bold_ = bold;
  }
  double TextWidth(const QString& text) const override { return width_per_point * points_ * text.size(); }
  double TextHeight(const QString&) const override { return height_per_point * points_; }
  void Text(double x, double y, const QString& text) override { texts << DrawnText{x, y, text, points_, bold_, page}; }
  void SetLineWidth(int dots) override { width_ = dots; }
  void SetDotted(bool dotted) override { dotted_ = dotted; }
  void SetColour(const QColor& colour) override { colour_ = colour; }
  void Line(double x1, double y1, double x2, double y2) override {
    lines << DrawnLine{x1, y1, x2, y2, width_, colour_, false, dotted_, page};
  }
  void Rectangle(double x1, double y1, double x2, double y2) override {
    lines << DrawnLine{x1, y1, x2, y2, width_, colour_, true, dotted_, page};
  }
  bool NewPage() override {
    ++page;
    return true;
  }
  bool EndDocument() override {
    ended = true;
    return true;
  }

  // The texts equal to `text`.
  QList<DrawnText> Find(const QString& text) const {
    QList<DrawnText> found;
    for (const DrawnText& t : texts) {
      if (t.text == text) found << t;
    }
    return found;
  }

  // Millimetres a character takes per point of the font (a test of spacing sets a real
  // font's: DejaVu Sans is about 0.19 wide and 0.35 high).
  double width_per_point = 0.02;
  double height_per_point = 0.04;

  QList<DrawnText> texts;
  QList<DrawnLine> lines;
  bool ended = false;
  int page = 0;  // pages begun after the first

 private:
  double page_width_;
  double page_height_;
  double points_ = 8;
  bool bold_ = false;
  int width_ = 1;
  bool dotted_ = false;
  QColor colour_ = Qt::black;
};

}  // namespace cal::test
