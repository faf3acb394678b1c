#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <array>

#include "link/supply_models.h"
#include "metrology/reference_record.h"
#include "report/report_canvas.h"
#include "tables/test_table.h"

namespace cal {

// A unit's tables as found, before its recalibration (the report's second page).
struct AsFoundData {
  TestTable::Rows volts{TestTable::Kind::kVoltage, {}};
  TestTable::Rows amps{TestTable::Kind::kCurrent, {}};
  std::optional<bool> voltage_pass;  // none: the table was not measured as found
  std::optional<bool> current_pass;
  // Per table: what had been written into the unit before it was measured, or why it was not
  // ("not measured: already adjusted"); empty for a unit stored before they were kept.
  std::array<QString, 2> notes;
  bool measured() const { return voltage_pass || current_pass; }
  // Points of the measured tables out of tolerance (a failed cell, or no reading), and of
  // them those whose setting error, band or reading failed.
  struct OutOfTolerance {
    int points = 0;
    int setting = 0;
    int band = 0;
    int missing = 0;
  };
  OutOfTolerance PointsOutOfTolerance() const;
  // "As found: PASS", "As found: FAIL (3 points out of tolerance: 3 by Output - Display
  // outside the band)", "As found: not measured",
  // "As found: not measured: already adjusted".
  QString Summary() const;
};

// What the report page shows of a unit, live or stored: a value, built by the wizard for the
// unit on the bench and by the browser for a stored one.
struct ReportData {
  QString client_model;
  QString equipment;
  QString ambient;
  QString tester;
  QString serial;
  bool unit_pass = false;
  QDate test_date;
  QDate print_date;
  int spots = 40;  // the number chosen; a stored unit may hold fewer rows
  float rated_voltage = 0.0f;
  const SupplyModelInfo* model = nullptr;  // its current chart's range; null: the narrow one
  TestTable::Rows volts{TestTable::Kind::kVoltage, {}};
  TestTable::Rows amps{TestTable::Kind::kCurrent, {}};
  // What it was measured with and judged by; none for a unit stored before they were kept.
  std::optional<ReferenceRecord> references;
  // Its tables as found; none for a unit stored before they were kept ("not recorded").
  std::optional<AsFoundData> as_found;
  // Its records could not be saved: every page is marked "NOT RECORDED".
  bool not_recorded = false;
  // Made on a training station's virtual bench: every page is marked "TRAINING".
  bool training = false;
};

// Positions shared by the parts of the page, in millimetres (y downwards).
struct PageLayout {
  double page_left = 10;
  double page_top = 38;
  double page_right = 0;
  double page_bottom = 0;
  double table_height = 0;
  double row_height = 4.5;
  double table_width = 0;
  double column_unit = 0;
  int table_rows = 0;
  std::array<double, 19> column_x{};
};

// Where a printed chart's frame lies; the next part of the page goes below it.
struct ChartFrame {
  double left, right, top, bottom;
};

// A chart segment, clipped to the chart's frame before it is drawn.
struct Segment {
  double x1, y1, x2, y2;
};

// The one-page calibration report: title and header block, the table of both test tables,
// the two accuracy charts, the legend and the footer.
class ReportPage {
 public:
  // Page 1 shows the unit as left; the second page, drawn when it was measured as found,
  // shows the same header, table and charts as found.
  enum class Side { kAsLeft, kAsFound };
  // Every page's foot says "Page x of y": the pages drawn so far and the report's whole.
  struct PageNumbers {
    int drawn = 0;
    int total = 0;  // 0: not known (a part drawn alone)
  };
  ReportPage(ReportCanvas& canvas, const ReportData& data, Side side = Side::kAsLeft, PageNumbers* pages = nullptr)
      : canvas_(canvas), data_(data), side_(side), pages_(pages != nullptr ? pages : &own_pages_) {}

  // The whole report, in the order the print run draws it; `between` runs between the parts
  // (the window's events).
  void Draw(const std::function<void()>& between);
  // The page of this side alone, with its references and its page of U and TUR.
  void DrawPage(const std::function<void()>& between);
  // The page of each point's U and TUR beside its reading, the marks of its failures and the
  // decision rule's risk; drawn when the report kept its figures.
  void DrawUncertaintyPage();
  static bool HasUncertaintyPage(const ReportData& data) { return data.references && data.references->FiguresKept(); }
  // A point's mark: "▲" its Display - Setting beyond the Out limits, "●" its Output outside
  // the band (or no number), "◆" inside the band but failed by the guard band; empty: none.
  static QString SettingMark(const TestTable::Row& row);
  static QString OutputMark(const TestTable::Row& row);
  // The lines under the page of U and TUR: the marks' legend, what U is made of and, under
  // simple acceptance with a TUR below 4:1, the risk that rule takes there.
  static QStringList UncertaintyLines(const ReportData& data);
  // The foot of every page: the report's number, the procedure, "Page x of y".
  void DrawPageFoot();
  // The data of the page as found: the tables as found and their verdict.
  static ReportData AsFoundPage(const ReportData& data);

  void ComputeTableLayout();
  void DrawReportPage();
  void PrintReportRows();
  // The voltage chart below the table, the current chart below the voltage chart and the
  // legend below that.
  ChartFrame PrintVoltageChart() { return PrintChart(false, layout_.page_bottom + 10); }
  ChartFrame PrintCurrentChart(const ChartFrame& voltage) { return PrintChart(true, voltage.bottom + 15); }
  void PrintLegendAndFooter(const ChartFrame& above);
  // Below the footer (or on a page of its own where the printable page ends above it): what
  // the unit was measured with, how well and by which decision rule, in 7-pt lines, the
  // as-found summary last.
  void PrintReferenceBlock(const ChartFrame& above);
  static constexpr double kFootLineHeight = 3;
  static QStringList ReferenceLines(const ReportData& data, Side side = Side::kAsLeft);
  // The block's lines as drawn `width` wide on a canvas: the reference's line cut, the others
  // wrapped.
  static QStringList FootLines(const ReportCanvas& canvas, const ReportData& data, Side side, double width);
  // Lines wrapped at a blank to `width` on a canvas; a word wider than that is cut.
  static QStringList Wrapped(const ReportCanvas& canvas, const QStringList& lines, double width);
  // Page 2's account of what had been written into the unit before its readings as found.
  static QStringList AsFoundLines(const ReportData& data);

  const PageLayout& layout() const { return layout_; }

  // Cuts a segment to the rectangle [left, right] x [top, bottom]; false when nothing of it
  // is to be drawn.
  static bool ClipSegment(Segment& s, double left, double right, double top, double bottom);

 private:
  ChartFrame PrintChart(bool current, double top);
  // The page's title, and "NOT RECORDED" beside it when the unit's records were not saved.
  void DrawPageTitle(const QString& title);
  void Centred(double left, double right, double y, const QString& text);
  void RightAligned(double right, double y, const QString& text);

  // The page's title with its foot; `title` with " - AS FOUND" on that side.
  void StartPage(const QString& title);
  void DrawPointTable(const TestTable::Rows& table, double left, double right, double top);

  ReportCanvas& canvas_;
  const ReportData& data_;
  Side side_;
  PageNumbers own_pages_;
  PageNumbers* pages_;
  PageLayout layout_;
};

}  // namespace cal
