/*
 * Draws the calibration report on a ReportCanvas. Draw first runs the same drawing on a
 * PageCounter, which measures but marks nothing, to learn the page total. It then draws page 1:
 * header, the four-block table, the voltage and current charts, the legend and footer, the
 * reference block (on a page of its own when it does not fit), and an uncertainty page when
 * HasUncertaintyPage allows it. When as-found data was measured, a second ReportPage draws the
 * same layout from the as-found tables. The ReportPages share pages_, so numbering runs on across
 * them. ComputeTableLayout must run first, since later steps read layout_.
 */
#include "report/report_page.h"

#include <QSet>
#include <algorithm>
#include <cmath>

#include "base/number_rules.h"
#include "calibration/wizard_state.h"
#include "tables/deviation_chart.h"

namespace cal {

namespace {

// Month and day come without leading zeros.
QString ReportDate(const QDate& date) { return date.toString(QStringLiteral("yyyy/M/d")); }

// An invalid date is written as a sentence rather than left blank.
QString DueText(const QDate& due) {
  return due.isValid() ? QStringLiteral("calibration due ") + ReportDate(due) : QStringLiteral("no calibration due date set");
}

QString CertificateText(const QString& certificate) {
  return certificate.isEmpty() ? QString() : QStringLiteral(", certificate ") + certificate;
}

// The text cut to a width, an ellipsis marking the cut.
QString CutToWidth(const ReportCanvas& canvas, QString text, double width) {
  while (canvas.TextWidth(text) > width && text.size() > 1) text = text.left(text.size() - 2) + QChar(0x2026);
  // Each pass of the loop above drops two characters and adds one ellipsis, one character shorter
  // in net: "ABCDEF" becomes "ABCD…", then "ABC…". It stops once the text fits or is one character
  // long.
  return text;
}

// The lowest TUR of a table's measured points as judged, where it lies, and how many are
// below 4:1.
QString TurSummary(const QString& name, const TestTable::Rows& table) {
  const bool volts = table.kind == TestTable::Kind::kVoltage;
  std::optional<double> lowest;
  QString at;
  int points = 0;
  int below = 0;
  for (const TestTable::Row& row : table.rows) {
    // Rows without a U are neither counted nor compared.
    if (!row.u) continue;
    ++points;
    if (row.u->tur < 4.0) ++below;
    // Strict < keeps the first of several equal lowest TURs.
    if (!lowest || row.u->tur < *lowest) {
      lowest = row.u->tur;
      at = row.text[TestTable::kSetting] + (volts ? QStringLiteral(" V") : QStringLiteral(" A"));
    }
  }
  if (!lowest) return name + QStringLiteral(" not measured");
  // With 10 points, 2 of them below 4:1 and the lowest at setting 5.00, a voltage table gives
  // "voltage lowest …:1 at 5.00 V, 2 of 10 below 4:1", the ratio as TurText writes it.
  return QStringLiteral("%1 lowest %2:1 at %3, %4 of %5 below 4:1")
      .arg(name, TurText(*lowest), at)
      .arg(below)
      .arg(points);
}

// What the pages are counted on before they are drawn: the real canvas's measures, nothing
// drawn.
class PageCounter : public ReportCanvas {
 public:
  // Font and measuring calls reach the real canvas, so wrapping and cutting come out exactly as in
  // the real drawing. The font is left set on the real canvas.
  explicit PageCounter(ReportCanvas& canvas) : canvas_(canvas) {}
  double PageWidth() const override { return canvas_.PageWidth(); }
  double PageHeight() const override { return canvas_.PageHeight(); }
  void SetFont(double points, bool bold) override { canvas_.SetFont(points, bold); }
  double TextWidth(const QString& text) const override { return canvas_.TextWidth(text); }
  double TextHeight(const QString& text) const override { return canvas_.TextHeight(text); }
  void Text(double, double, const QString&) override {}
  void SetLineWidth(int) override {}
  void SetDotted(bool) override {}
  void SetColour(const QColor&) override {}
  void Line(double, double, double, double) override {}
  void Rectangle(double, double, double, double) override {}
  // Always true, so counting never stops at a page break.
  bool NewPage() override { return true; }
  bool EndDocument() override { return true; }

 private:
  ReportCanvas& canvas_;
};

// The marks of the charts and the page of U, and what each means: short beside a chart's
// title, whole on the page of U.
struct MarkLegend {
  const char* mark;
  const char* on_chart;
  const char* on_page;
};
// The order matters: UncertaintyLines skips the third entry by its address under simple
// acceptance.
constexpr MarkLegend kMarkLegends[] = {
    {"▲", "Display - Setting beyond the Out limits", "Display - Setting beyond the Out limits"},
    {"●", "outside the band", "Output - Display outside the band"},
    {"◆", "within U of the band's edge", "inside the band, failed by the guard band (within U of its edge)"}};

}  // namespace

// Only tables whose verdict is set are counted. A row counts once in points, however many reasons
// it has, and once in each reason: a row failing both Setting and band adds 1 to points, setting
// and band.
AsFoundData::OutOfTolerance AsFoundData::PointsOutOfTolerance() const {
  OutOfTolerance out;
  for (const auto& [table, measured] : {std::pair{&volts, voltage_pass.has_value()}, std::pair{&amps, current_pass.has_value()}}) {
    if (!measured) continue;
    for (const TestTable::Row& row : table->rows) {
      const bool setting = row.colour[TestTable::kDisplay] == TestTable::kFail;
      const bool band = row.colour[TestTable::kOutput] == TestTable::kFail;
      const bool missing = row.text[TestTable::kOutput].isEmpty();  // (an overload is a failed reading)
      out.points += setting || band || missing;
      out.setting += setting;
      out.band += band;
      out.missing += missing;
    }
  }
  return out;
}

QString AsFoundData::Summary() const {
  // Index 0 is the voltage table's note, index 1 the current table's.
  const bool adjusted[] = {notes[0] == WizardState::kAlreadyAdjusted, notes[1] == WizardState::kAlreadyAdjusted};
  // When nothing was measured, an "already adjusted" note wins over a "no adjustment" one.
  if (!measured()) {
    if (adjusted[0] || adjusted[1]) return QStringLiteral("As found: ") + WizardState::kAlreadyAdjusted;
    // "Only read": the readings of page 1 are the unit as it came.
    if (notes[0] == WizardState::kNoAdjustment || notes[1] == WizardState::kNoAdjustment) {
      return WizardState::kNoAdjustment;
    }
    return QStringLiteral("As found: not measured");
  }
  // For the table that was not measured, adds its "already adjusted" note to the "only" remark.
  auto other = [&](int i, const char* name) {
    return adjusted[i] ? QStringLiteral("; %1 table %2").arg(QLatin1String(name), WizardState::kAlreadyAdjusted)
                       : QString();
  };
  // Names the one measured table when the other has no verdict; both measured gives no remark.
  const QString only = !voltage_pass ? QStringLiteral(" (current table only%1)").arg(other(0, "voltage"))
                       : !current_pass ? QStringLiteral(" (voltage table only%1)").arg(other(1, "current"))
                                       : QString();
  // value_or(true) keeps a table that was not measured from failing the verdict.
  if (voltage_pass.value_or(true) && current_pass.value_or(true)) return QStringLiteral("As found: PASS") + only;
  // What failed, so a page whose charts lie inside the band still says why.
  const OutOfTolerance out = PointsOutOfTolerance();
  QStringList why;
  if (out.setting > 0) why << QStringLiteral("%1 by Display - Setting beyond the Out limits").arg(out.setting);
  if (out.band > 0) why << QStringLiteral("%1 by Output - Display outside the band").arg(out.band);
  if (out.missing > 0) why << QStringLiteral("%1 without a reading").arg(out.missing);
  // Two Setting failures and one missing reading on three rows give "As found: FAIL (3 points out
  // of tolerance: 2 by Display - Setting beyond the Out limits, 1 without a reading)".
  return QStringLiteral("As found: FAIL (%1 point%2 out of tolerance%3)%4")
      .arg(out.points)
      .arg(out.points == 1 ? "" : "s")
      .arg(why.isEmpty() ? QString() : QStringLiteral(": ") + why.join(QStringLiteral(", ")))
      .arg(only);
}

// Without as-found data this is an unchanged copy; with it, the tables and the verdict are swapped
// for the as-found ones.
ReportData ReportPage::AsFoundPage(const ReportData& data) {
  ReportData page = data;
  if (data.as_found) {
    page.volts = data.as_found->volts;
    page.amps = data.as_found->amps;
    page.unit_pass = data.as_found->voltage_pass.value_or(true) && data.as_found->current_pass.value_or(true);
  }
  return page;
}

void ReportPage::Draw(const std::function<void()>& between) {
  // The pages counted first, on the canvas's measures, so each can say "Page x of y".
  if (pages_->total == 0) {
    // The counting pass gets total -1, which is not 0, so its own Draw does not count again. Its
    // foot writes "Page x", since -1 is not > 0. Its drawn ends as the number of titled pages, the
    // as-found ones included.
    PageCounter counter(canvas_);
    PageNumbers counted{0, -1};  // (counting: not counted again)
    ReportPage(counter, data_, side_, &counted).Draw([] {});
    pages_->total = counted.drawn;
  }
  DrawPage(between);
  // The second part is drawn only for as-found data that was actually measured.
  if (!data_.as_found || !data_.as_found->measured()) return;
  canvas_.NewPage();
  const ReportData as_found = AsFoundPage(data_);
  between();
  // It shares pages_, whose total is already set, so numbering continues and nothing is counted
  // twice.
  ReportPage(canvas_, as_found, Side::kAsFound, pages_).DrawPage(between);
}

void ReportPage::DrawPage(const std::function<void()>& between) {
  // Each chart's frame places what follows it: the current chart below the voltage one, then the
  // legend and the references below the current chart.
  ComputeTableLayout();
  DrawReportPage();
  between();
  PrintReportRows();
  between();
  const ChartFrame volts = PrintVoltageChart();
  between();
  const ChartFrame amps = PrintCurrentChart(volts);
  PrintLegendAndFooter(amps);
  PrintReferenceBlock(amps);
  if (HasUncertaintyPage(data_)) {
    between();
    canvas_.NewPage();
    DrawUncertaintyPage();
  }
}

void ReportPage::DrawPageFoot() {
  canvas_.SetColour(Qt::black);
  canvas_.SetFont(7, false);
  // y is the top of the foot line, so its bottom sits 0.5 mm above the printable height.
  const double y = canvas_.PageHeight() - canvas_.TextHeight(QStringLiteral("0")) - 0.5;
  const std::optional<ReferenceRecord>& r = data_.references;
  QString foot = QStringLiteral("Report No. : ") +
                 (r && !r->report_number.isEmpty() ? r->report_number : QStringLiteral("not recorded"));
  if (r && !r->procedure.isEmpty()) {
    foot += QStringLiteral("   Procedure : ") + r->procedure;
    // The budget number is shown only when the judged figures were kept.
    if (r->FiguresKept()) foot += QStringLiteral(", uncertainty budget %1").arg(r->budget);
  }
  // Any total of 0 or less, such as the counting pass's -1, gives "Page x" alone.
  const QString page = pages_->total > 0 ? QStringLiteral("Page %1 of %2").arg(pages_->drawn).arg(pages_->total)
                                         : QStringLiteral("Page %1").arg(pages_->drawn);
  RightAligned(layout_.page_right, y, page);
  // (A long station name or serial number is cut before the page's number.)
  canvas_.Text(layout_.page_left, y,
               CutToWidth(canvas_, foot, layout_.page_right - layout_.page_left - canvas_.TextWidth(page) - 4));
}

void ReportPage::DrawPageTitle(const QString& title) {
  // The count rises before the foot is drawn, so the foot shows this page's own number. Every page
  // that has a title is counted, which is how the counting pass gets the total. The foot reads
  // layout_, so ComputeTableLayout must already have run on this ReportPage.
  ++pages_->drawn;
  DrawPageFoot();
  canvas_.SetColour(Qt::black);
  canvas_.SetFont(14, true);
  Centred(0, canvas_.PageWidth(), 1, title);
  // A page whose unit's records could not be saved says so on paper as its PDF's name does.
  if (data_.not_recorded) {
    canvas_.SetFont(11, true);
    canvas_.Text(layout_.page_left, 1.5, QStringLiteral("NOT RECORDED"));
  }
  if (data_.training) {
    canvas_.SetFont(11, true);
    RightAligned(layout_.page_right, 1.5, QStringLiteral("TRAINING"));
  }
}

void ReportPage::Centred(double left, double right, double y, const QString& text) {
  canvas_.Text(left + (right - left - canvas_.TextWidth(text)) / 2.0, y, text);
}

void ReportPage::RightAligned(double right, double y, const QString& text) {
  canvas_.Text(right - canvas_.TextWidth(text), y, text);
}

void ReportPage::ComputeTableLayout() {
  PageLayout& l = layout_;
  // Two heading rows plus half the spots, since each half holds two blocks. With 20 spots that is
  // 12 rows, 54 mm high, ending at 92 mm.
  l.table_rows = data_.spots / 2 + 2;
  l.page_left = 10;
  l.page_right = canvas_.PageWidth() - 10;
  l.table_width = l.page_right - l.page_left;
  l.page_top = 38;
  l.row_height = 4.5;
  l.table_height = l.table_rows * l.row_height;
  l.page_bottom = l.table_height + 38;
  // Four blocks of w - 4, w, w + 2 and w + 2 add up to 16w, and the gaps (0.5 + 1 + 0.5) to 2 mm,
  // so the columns fill the width exactly. On the 203.2 mm PDF page w = (183.2 - 2) / 16 = 11.325
  // mm.
  l.column_unit = (l.table_width - 2) / 16;
}

void ReportPage::DrawReportPage() {
  PageLayout& l = layout_;
  const double page_width = canvas_.PageWidth();
  canvas_.SetColour(Qt::black);
  canvas_.SetDotted(false);

  DrawPageTitle(side_ == Side::kAsFound ? QStringLiteral("CALIBRATION REPORT - AS FOUND")
                                        : QStringLiteral("CALIBRATION REPORT"));
  canvas_.SetFont(13, true);
  Centred(0, page_width, 9, QStringLiteral("200 W  Switching Mode Programmable Power Supply"));

  const TestTable::Rows& v = data_.volts;
  const TestTable::Rows& a = data_.amps;
  // An empty table gives empty first and last settings, leaving the range blank.
  auto first_last = [](const TestTable::Rows& t) {
    return t.spots() == 0 ? std::pair<QString, QString>()
                          : std::pair{t.Text(0, TestTable::kSetting), t.Text(t.spots() - 1, TestTable::kSetting)};
  };
  const auto [v1, vn] = first_last(v);
  const auto [c1, cn] = first_last(a);
  canvas_.SetFont(9, false);
  canvas_.Text(l.page_left, 19, QStringLiteral("Model No. : ") + data_.client_model);
  canvas_.Text(l.page_left, 23, QStringLiteral("Serial No. : ") + data_.serial);
  canvas_.Text(l.page_left, 27, QStringLiteral("Cal.V : %1 ~ %2 Volt").arg(v1, vn));
  canvas_.Text(l.page_left, 31, QStringLiteral("Cal.I : %1 ~ %2 Amp.").arg(c1, cn));
  Centred(0, page_width, 27, QStringLiteral("Ambient Temp : ") + data_.ambient + QStringLiteral(" Deg C"));
  // A long Equipment text is cut between the header's left and right columns.
  Centred(0, page_width, 31, CutToWidth(canvas_, QStringLiteral("Test Equipment : ") + data_.equipment, page_width - 110));

  const QString verdict = data_.unit_pass ? QStringLiteral("PASS") : QStringLiteral("FAIL");
  const QString tested = side_ == Side::kAsFound ? QStringLiteral("As found :") : QStringLiteral("Tested :");
  canvas_.SetFont(11, true);
  // Both widths are measured at 11 pt bold before the font drops to 9 pt for "Tested :". That
  // places the smaller label left of the verdict with room to spare; y is 0.7 mm lower to line up
  // the smaller text.
  const double w1 = canvas_.TextWidth(verdict);
  const double w2 = canvas_.TextWidth(tested);
  RightAligned(l.page_right, 18, verdict);
  canvas_.SetFont(9, false);
  canvas_.Text(l.page_right - w1 - w2 + 2, 18.7, tested);
  RightAligned(l.page_right, 23, QStringLiteral("Input : 230V 50Hz"));
  RightAligned(l.page_right, 27, QStringLiteral("Test Date(Y/M/D) : ") + ReportDate(data_.test_date));
  RightAligned(l.page_right, 31, QStringLiteral("Test By : ") + data_.tester);

  // The table frame.
  canvas_.SetLineWidth(4);
  canvas_.Rectangle(l.page_left, l.page_top, l.page_right, l.page_bottom);
  const double w = l.column_unit;
  // Step w - 4, Setting w, Display and Output w + 2; gaps of 0.5 within a table's two
  // blocks and of 1.0 between the voltage and the current half.
  const double widths[19] = {w - 4, w, w + 2, w + 2, 0.5, w - 4, w, w + 2, w + 2, 1.0,
                             w - 4, w, w + 2, w + 2, 0.5, w - 4, w, w + 2, w + 2};
  double x = l.page_left;
  // column_x[j] is the right edge of column j in the running sum. Indices 4, 9 and 14 are the
  // gaps, and column_x[18] falls on page_right.
  for (int j = 0; j < 19; ++j) {
    x += widths[j];
    l.column_x[j] = x;
  }
  const auto& cx = l.column_x;
  canvas_.SetLineWidth(2);
  // The line under the first heading row runs across the whole table, gaps included.
  canvas_.Line(l.page_left, l.page_top + l.row_height, l.page_right, l.page_top + l.row_height);
  const std::pair<double, double> blocks[] = {
      {l.page_left, cx[3]}, {cx[4], cx[8]}, {cx[9], cx[13]}, {cx[14], cx[18]}};
  // Row lines skip the gaps. The one under the column names (i = 2) is thick, and the last one
  // lies on the frame's bottom.
  for (int i = 2; i <= l.table_rows; ++i) {
    const double y = l.page_top + i * l.row_height;
    canvas_.SetLineWidth(i == 2 ? 4 : 2);
    for (const auto& [from, to] : blocks) canvas_.Line(from, y, to, y);
  }
  // Only up to 17: column_x[18] is the frame's own right edge. Block edges are thick, and the pair
  // around the middle gap (8 and 9) runs up through the first heading row to part "Voltage" from
  // "Current".
  for (int j = 0; j <= 17; ++j) {
    const bool block_edge = j == 3 || j == 4 || j == 8 || j == 9 || j == 13 || j == 14;
    canvas_.SetLineWidth(block_edge ? 4 : 2);
    const double top = (j == 8 || j == 9) ? l.page_top : l.page_top + l.row_height;
    canvas_.Line(cx[j], top, cx[j], l.page_bottom);
  }

  // The headings.
  canvas_.SetFont(8, false);
  Centred(l.page_left, cx[8], l.page_top + 0.5, QStringLiteral("Voltage (V)"));
  Centred(cx[9], cx[18], l.page_top + 0.5, QStringLiteral("Current (A)"));
  const char* names[] = {"Step", "Setting", "Display", "Output"};
  const double block_left[] = {l.page_left, cx[4], cx[9], cx[14]};
  const int block_first[] = {0, 5, 10, 15};
  // Each heading is centred between its column's left edge (the previous right edge) and its own
  // right edge.
  for (int b = 0; b < 4; ++b) {
    double left = block_left[b];
    for (int c = 0; c < 4; ++c) {
      const double right = cx[block_first[b] + c];
      Centred(left, right, l.page_top + l.row_height + 0.5, QLatin1String(names[c]));
      left = right;
    }
  }
}

void ReportPage::PrintReportRows() {
  const PageLayout& l = layout_;
  const auto& cx = l.column_x;
  const int half = data_.spots / 2;
  const double block_left[] = {l.page_left, cx[4], cx[9], cx[14]};
  const int block_first[] = {0, 5, 10, 15};
  int table_row = 2;
  // Row r shows spot r - 2 in the first block of each half and spot r - 2 + half in the second.
  // With 20 spots, the first row holds spots 0 and 10 of the voltage table, then the same of the
  // current table.
  for (int r = 2; r <= half + 1; ++r) {
    const double y = table_row * l.row_height + l.page_top + 1;
    for (int b = 0; b < 4; ++b) {
      const TestTable::Rows& table = b < 2 ? data_.volts : data_.amps;
      const int spot = (b % 2 == 0 ? r : r + half) - 2;
      // A table with fewer spots than this position leaves its cells empty.
      if (spot >= table.spots()) continue;
      const double* bounds = &cx[block_first[b]];
      canvas_.SetFont(8, false);
      Centred(block_left[b], bounds[0], y, table.Text(spot, TestTable::kStep));
      RightAligned(bounds[1] - 2, y, table.Text(spot, TestTable::kSetting));
      for (auto [column, right] : {std::pair{TestTable::kDisplay, bounds[2]}, std::pair{TestTable::kOutput, bounds[3]}}) {
        const QString text = table.Text(spot, column);
        // An empty Display or Output cell draws nothing, not even a bold blank.
        if (text.isEmpty()) continue;
        canvas_.SetFont(8, table.Verdict(spot, column) == TestTable::kFail);  // failures in bold
        RightAligned(right - 2, y, text);
      }
    }
    ++table_row;
  }
}

// Clips s to the rectangle in place. For each edge its ends straddle, the end beyond it moves to
// the crossing, but only when that crossing lies within the other axis's range. Straddling means
// x1 != x2 (or y1 != y2), so the division cannot be by zero. The edges are tried left, right, top,
// bottom, each on the already moved ends. True when both ends end inside, within 1e-9. (10,
// 5)–(30, 5) against left 18 becomes (18, 5)–(30, 5).
bool ReportPage::ClipSegment(Segment& s, double left, double right, double top, double bottom) {
  constexpr double kEps = 1e-9;
  auto cross_x = [&](double edge_x, bool beyond1, bool beyond2) {
    if (beyond1 == beyond2) return;
    const double y = s.y1 + (edge_x - s.x1) * (s.y2 - s.y1) / (s.x2 - s.x1);
    if (y < top - kEps || y > bottom + kEps) return;
    if (beyond1) {
      s.x1 = edge_x;
      s.y1 = y;
    } else {
      s.x2 = edge_x;
      s.y2 = y;
    }
  };
  auto cross_y = [&](double edge_y, bool beyond1, bool beyond2) {
    if (beyond1 == beyond2) return;
    const double x = s.x1 + (edge_y - s.y1) * (s.x2 - s.x1) / (s.y2 - s.y1);
    if (x < left - kEps || x > right + kEps) return;
    if (beyond1) {
      s.x1 = x;
      s.y1 = edge_y;
    } else {
      s.x2 = x;
      s.y2 = edge_y;
    }
  };
  cross_x(left, s.x1 < left, s.x2 < left);
  cross_x(right, s.x1 > right, s.x2 > right);
  cross_y(top, s.y1 < top, s.y2 < top);
  cross_y(bottom, s.y1 > bottom, s.y2 > bottom);
  auto inside = [&](double x, double y) {
    return x >= left - kEps && x <= right + kEps && y >= top - kEps && y <= bottom + kEps;
  };
  return inside(s.x1, s.y1) && inside(s.x2, s.y2);
}

ChartFrame ReportPage::PrintChart(bool current, double top) {
  ChartFrame frame;
  frame.left = 18;
  // The frame is 40 mm high; the 26 mm on the right leave room for the axis arrow and "Display
  // Value".
  frame.right = canvas_.PageWidth() - 26;
  frame.top = top;
  frame.bottom = top + 40;
  const double left = frame.left, right = frame.right, bottom = frame.bottom;
  const double width = right - left;
  const double height = bottom - top;

  const int n = data_.spots;
  const double half_range =
      current ? ModelOrDefault(data_.model).current_chart_half_range : static_cast<double>(data_.rated_voltage) / 100.0;
  const double step = current ? 0.01 : 0.1;
  const QString label_format = current ? QStringLiteral("0.00A") : QStringLiteral("0.0V");
  const TestTable::Rows& table = current ? data_.amps : data_.volts;
  // Step 1 lies on the frame's left and step n on its right; a deviation of -half_range maps to
  // the bottom and +half_range to the top.
  auto map_x = [&](int s) { return left + (s - 1) * width / (n - 1); };
  auto map_y = [&](double e) { return bottom - (e + half_range) * height / (2 * half_range); };

  canvas_.SetColour(Qt::black);
  canvas_.SetFont(8, false);
  Centred(0, canvas_.PageWidth(), top - 5,
          current ? QStringLiteral("Output current accuracy") : QStringLiteral("Output voltage accuracy"));

  // The grid.
  canvas_.SetLineWidth(2);
  canvas_.SetColour(QColor(128, 128, 128));
  for (int s = 1; s <= n; ++s) canvas_.Line(map_x(s), bottom, map_x(s), top);
  // ± 0.3 V on a 0.1 V step gives 3, so seven horizontal lines from -3 to 3, the zero line darker.
  const int lines = static_cast<int>(std::lround(half_range / step));
  for (int k = -lines; k <= lines; ++k) {
    canvas_.SetColour(k == 0 ? QColor(64, 64, 64) : QColor(128, 128, 128));
    canvas_.Line(map_x(1), map_y(k * step), map_x(n), map_y(k * step));
  }
  canvas_.SetColour(Qt::black);

  // The band's limits and the deviation, between each two measured neighbours.
  auto draw = [&](Segment s) {
    // Segments wholly outside the frame are dropped; the others are cut at its edges.
    if (ClipSegment(s, left, right, top, bottom)) canvas_.Line(s.x1, s.y1, s.x2, s.y2);
  };
  const DeviationChart chart(table);
  const std::vector<DeviationChart::Segment> segments = chart.Segments();
  // Under guarded acceptance the acceptance limits too: the band less each point's U, dotted
  // (at 0 where U leaves no zone).
  if (data_.references && data_.references->guarded) {
    canvas_.SetLineWidth(1);
    canvas_.SetDotted(true);
    // Steps count from 1, rows from 0.
    auto zone = [&](int step) { return table.rows[step - 1].Zone(table.kind); };
    for (const DeviationChart::Segment& s : segments) {
      const std::optional<double> z1 = zone(s.from.step), z2 = zone(s.to.step);
      if (!z1 || !z2) continue;
      // Where U is wider than the band the zone is negative, and the limit is drawn on the zero
      // line instead.
      const double a1 = std::max(*z1, 0.0), a2 = std::max(*z2, 0.0);
      const double x1 = map_x(s.from.step), x2 = map_x(s.to.step);
      draw({x1, map_y(a1), x2, map_y(a2)});
      draw({x1, map_y(-a1), x2, map_y(-a2)});
    }
    canvas_.SetDotted(false);
  }
  for (const DeviationChart::Segment& s : segments) {
    const double x1 = map_x(s.from.step), x2 = map_x(s.to.step);
    canvas_.SetLineWidth(1);
    draw({x1, map_y(s.from.band), x2, map_y(s.to.band)});
    draw({x1, map_y(-s.from.band), x2, map_y(-s.to.band)});
    // The deviation trace is 6 dots wide, the band limits 1, so the trace stands out.
    canvas_.SetLineWidth(6);
    draw({x1, map_y(s.from.deviation), x2, map_y(s.to.deviation)});
  }

  // Frame and axis arrows in the line width last set.
  canvas_.Rectangle(left, bottom, right, top);
  canvas_.Line(left, top, left, top - 5);
  canvas_.Line(left - 0.5, top - 2, left, top - 5);
  canvas_.Line(left + 0.5, top - 2, left, top - 5);
  canvas_.Line(right, bottom, right + 6, bottom);
  canvas_.Line(right + 4, bottom - 0.3, right + 8, bottom);
  canvas_.Line(right + 4, bottom + 0.3, right + 8, bottom);

  canvas_.SetFont(7, false);
  // Clear of the arrow's head, which ends 0.5 mm beside the axis.
  canvas_.Text(left + 2.5, top - 3.5,
               current ? QStringLiteral("△ A = Output - Display") : QStringLiteral("△ V = Output - Display"));
  canvas_.Text(right + 1.5, bottom - 4, QStringLiteral("Display Value"));
  // A label on every grid line where they fit, else on every second or fifth: never one
  // over another (the 10 A model's 0.01 A grid is 1 mm apart).
  const double label_height = canvas_.TextHeight(QStringLiteral("0"));
  int label_every = 1;
  for (int every : {1, 2, 5, 10}) {
    label_every = every;
    if (every * height / (2.0 * lines) >= label_height * 1.1) break;
  }
  for (int k = lines; k >= -lines; --k) {
    // k = 0 always passes, so the zero line is always labelled.
    if (k % label_every != 0) continue;
    const QString label = FormatPattern(static_cast<float>(k * step), label_format);
    // Right-aligned 3 mm left of the frame and centred on its grid line.
    canvas_.Text(left - 3 - canvas_.TextWidth(label), map_y(k * step) - canvas_.TextHeight(label) / 2, label);
  }
  // Where Display - Setting is beyond the Out limits (a failure the trace of Output - Display
  // cannot show): a mark at the step's foot. A failed Output is marked at its point: outside
  // the band, or inside it and failed by the guard band. The chart says what each means.
  QSet<QString> marked;
  // Bounded by both the chart's steps and the table's rows.
  for (int s = 1; s <= n && s <= table.spots(); ++s) {
    const TestTable::Row& row = table.rows[s - 1];
    if (const QString mark = SettingMark(row); !mark.isEmpty()) {
      // Drawn 0.3 mm above the frame's bottom, so it stays inside.
      canvas_.Text(map_x(s) - canvas_.TextWidth(mark) / 2, bottom - canvas_.TextHeight(mark) - 0.3, mark);
      marked << mark;
    }
    if (const QString mark = OutputMark(row); !mark.isEmpty()) {
      const std::optional<DeviationChart::Point> point = chart.PointAt(s);
      // (An overload has no point: its mark sits on the frame's top.)
      const double y = point ? std::clamp(map_y(point->deviation), top, bottom) : top;
      canvas_.Text(map_x(s) - canvas_.TextWidth(mark) / 2, y - canvas_.TextHeight(mark) / 2, mark);
      marked << mark;
    }
  }
  // Only marks actually drawn on this chart are explained, in kMarkLegends order, stacked upwards
  // 3 mm apart above the frame.
  double legend_y = top - 3.5;
  for (const MarkLegend& legend : kMarkLegends) {
    if (!marked.contains(QString::fromUtf8(legend.mark))) continue;
    RightAligned(right, legend_y, QString::fromUtf8(legend.mark) + QStringLiteral(" = ") + QLatin1String(legend.on_chart));
    legend_y -= 3;
  }
  // Display values are written under every second step only.
  for (int s = 2; s <= n && s <= table.spots(); s += 2) {
    const QString label = table.Text(s - 1, TestTable::kDisplay);
    canvas_.Text(map_x(s) - canvas_.TextWidth(label) / 2, bottom + 2, label);
  }
  return frame;
}

QStringList ReportPage::ReferenceLines(const ReportData& data, Side side) {
  QStringList lines;
  if (!data.references) {
    lines << QStringLiteral("Reference, uncertainty and decision rule: not recorded (the unit was stored before "
                            "they were kept); judged by simple acceptance.");
  } else {
    const ReferenceRecord& r = *data.references;
    // The Equipment text (free, of any length) last: only it is cut at the page's edge.
    const QString meter_serial = r.meter_serial.isEmpty() ? QStringLiteral("s/n not given")
                                                          : QStringLiteral("s/n ") + r.meter_serial;
    const QString firmware = r.meter.firmware.isEmpty() ? QString() : QStringLiteral(" fw ") + r.meter.firmware;
    // simplified() closes the gaps that empty parts leave, such as no firmware or no certificate,
    // and also collapses any runs of blanks in the Equipment text.
    lines << QStringLiteral("Reference : %1 %2 %3%4, %5%6. Test Equipment : %7")
                 .arg(r.meter.maker, r.meter.model, meter_serial, firmware, DueText(r.meter_cal_due),
                      CertificateText(r.meter_certificate), data.equipment)
                 .simplified();
    // (One arg() call each: a "%2" typed into ShuntId stays text.)
    const QString shunt = QStringLiteral("Shunt : %1%2 Ω")
                              .arg(r.shunt_id.isEmpty() ? QString() : r.shunt_id + QStringLiteral(", "),
                                   QString::number(r.shunt_ohms, 'g', 6));
    const QString shunt_due = DueText(r.shunt_cal_due) + CertificateText(r.shunt_certificate);
    // A given shunt uncertainty is written with 4 significant digits; otherwise the line says it
    // is not counted.
    lines << (r.shunt_uncertainty
                  ? QStringLiteral("%1 ± %2 % (k = 2), %3")
                        .arg(shunt, QString::number(*r.shunt_uncertainty, 'g', 4), shunt_due)
                  : QStringLiteral("%1, %2; its uncertainty is not counted (ShuntUncertainty not given)")
                        .arg(shunt, shunt_due));
    lines << (r.guarded ? QStringLiteral("Decision rule : guarded acceptance (ILAC-G8, w = U): a point passes when Output "
                                         "lies within the accuracy band narrowed by its U at both ends.")
                        : QStringLiteral("Decision rule : simple acceptance: a point passes when Output lies within the "
                                         "accuracy band around Display; U is not deducted."));
    // As judged and kept with the report, never made again with today's budget.
    lines << (!r.FiguresKept()
                  ? QStringLiteral("TUR (band half-width / U, U at k = 2) : not stored with this report (it was saved "
                                   "before U and TUR were kept)")
              : FindReferenceAccuracy(r.meter.model.toStdString()) == nullptr
                  ? QStringLiteral("TUR (band half-width / U, U at k = 2) : U not known for %1 (the station has no "
                                   "accuracy data for that model)").arg(r.meter.model)
                  : QStringLiteral("TUR (band half-width / U, U at k = 2) : %1; %2")
                        .arg(TurSummary(QStringLiteral("voltage"), data.volts),
                             TurSummary(QStringLiteral("current"), data.amps)));
  }
  bool ok = false;
  // The value is trimmed and parsed. Text that is no number gets one note and a number outside 18
  // to 28 another; 23.5 adds nothing.
  const double ambient = data.ambient.trimmed().toDouble(&ok);
  if (!ok) {
    lines << QStringLiteral("Ambient Temp \"%1\" is no temperature in Deg C: the reference's figures and the "
                            "uncertainties above hold only within 18–28 Deg C.").arg(data.ambient.trimmed());
  } else if (ambient < 18.0 || ambient > 28.0) {
    lines << QStringLiteral("Ambient Temp %1 Deg C is outside 18–28 Deg C: the reference's figures and the "
                            "uncertainties above do not hold there.").arg(data.ambient.trimmed());
  }
  // The as-found page explains its own measurement; page 1 gets the one-line summary instead.
  if (side == Side::kAsFound) {
    lines << AsFoundLines(data);
  } else {
    lines << (data.as_found ? data.as_found->Summary() : QStringLiteral("As found: not recorded"));
  }
  return lines;
}

QStringList ReportPage::AsFoundLines(const ReportData& data) {
  // Needs as-found data; Draw makes an as-found ReportPage only when it is there and measured.
  const AsFoundData& found = *data.as_found;
  const QString verdict = QStringLiteral("the unit's verdict is the as-left one of page 1.");
  // What had been written into the unit before each table was measured, as kept with it.
  const std::optional<bool> passes[] = {found.voltage_pass, found.current_pass};
  QStringList written;
  // Only tables that were measured and have a note count.
  for (int i = 0; i < 2; ++i) {
    if (passes[i] && !found.notes[i].isEmpty()) {
      written << QStringLiteral("%1 measured with %2").arg(i == 0 ? QStringLiteral("voltage") : QStringLiteral("current"),
                                                           found.notes[i]);
    }
  }
  if (written.isEmpty()) {  // a unit stored before this was kept: as it was printed then
    return {QStringLiteral("As found : measured before recalibration, with the correction tables as received; ") + verdict};
  }
  // One note shared by both tables gives a single line.
  if (written.size() == 2 && found.notes[0] == found.notes[1]) {
    return {QStringLiteral("As found : measured with %1; %2").arg(found.notes[0], verdict)};
  }
  QStringList lines;
  // Otherwise one line per table, then the verdict: a voltage note alone gives "As found : voltage
  // measured with …." and the verdict line.
  for (const QString& w : written) lines << QStringLiteral("As found : ") + w + u'.';
  lines << QStringLiteral("The unit's verdict is the as-left one of page 1.");
  return lines;
}

void ReportPage::PrintReferenceBlock(const ChartFrame& above) {
  canvas_.SetColour(Qt::black);
  canvas_.SetFont(7, false);
  // The lines are wrapped at 7 pt for the table's width before any page break, so a new page keeps
  // the same breaks.
  const QStringList lines = FootLines(canvas_, data_, side_, layout_.page_right - layout_.page_left);
  double y = above.bottom + 21;
  // Under the footer while it fits the printable page (Letter's is shorter than A4's), else
  // on a page of its own, at the same size.
  const double foot = kFootLineHeight + 0.5;  // the page's foot below it
  // The last line's top lies (n - 1) line heights below y, and one text height more gives its
  // bottom; that bottom must stay above the foot. value(0) is also safe on an empty list.
  if (y + (lines.size() - 1) * kFootLineHeight + canvas_.TextHeight(lines.value(0)) > canvas_.PageHeight() - foot) {
    canvas_.NewPage();
    StartPage(QStringLiteral("REFERENCES"));
    canvas_.SetFont(7, false);
    // 31 mm clears StartPage's header lines at 19 and 23 mm.
    y = 31;
  }
  for (const QString& line : lines) {
    canvas_.Text(layout_.page_left, y, line);
    y += kFootLineHeight;
  }
}

void ReportPage::StartPage(const QString& title) {
  // The title goes through DrawPageTitle, so this page is counted and gets its foot.
  DrawPageTitle((side_ == Side::kAsFound ? QStringLiteral("CALIBRATION REPORT - AS FOUND: ")
                                         : QStringLiteral("CALIBRATION REPORT: ")) + title);
  canvas_.SetFont(9, false);
  canvas_.Text(layout_.page_left, 19, QStringLiteral("Model No. : ") + data_.client_model);
  canvas_.Text(layout_.page_left, 23, QStringLiteral("Serial No. : ") + data_.serial);
  RightAligned(layout_.page_right, 23, QStringLiteral("Test Date(Y/M/D) : ") + ReportDate(data_.test_date));
}

QString ReportPage::SettingMark(const TestTable::Row& row) {
  return row.colour[TestTable::kDisplay] == TestTable::kFail ? QStringLiteral("▲") : QString();
}

QString ReportPage::OutputMark(const TestTable::Row& row) {
  if (row.colour[TestTable::kOutput] != TestTable::kFail) return {};
  // A failed Output inside the band but failed by the guard band gets ◆; outside the band it gets
  // ●.
  return row.guard_failed() ? QStringLiteral("◆") : QStringLiteral("●");
}

void ReportPage::DrawPointTable(const TestTable::Rows& table, double left, double right, double top) {
  const bool volts = table.kind == TestTable::Kind::kVoltage;
  constexpr double kRow = 4.0;
  // Step, Setting, Display, Output, U, TUR and the marks, in parts of the block's width.
  constexpr std::array<double, 7> kParts = {0.09, 0.14, 0.15, 0.15, 0.17, 0.13, 0.17};
  std::array<double, 8> x{left};
  // x[c + 1] is the right edge of column c, so the TestTable column constants below double as
  // positions in kParts.
  for (size_t i = 0; i < kParts.size(); ++i) x[i + 1] = x[i] + kParts[i] * (right - left);
  canvas_.SetColour(Qt::black);
  canvas_.SetLineWidth(2);
  // Two heading rows plus one row per spot, 4 mm each, and 1 mm below the last.
  canvas_.Rectangle(left, top, right, top + (table.spots() + 2) * kRow + 1);
  canvas_.Line(left, top + 2 * kRow, right, top + 2 * kRow);
  canvas_.SetFont(8, true);
  Centred(left, right, top + 0.5, volts ? QStringLiteral("Voltage (V)") : QStringLiteral("Current (A)"));
  const QString names[] = {QStringLiteral("Step"), QStringLiteral("Setting"), QStringLiteral("Display"),
                           QStringLiteral("Output"), volts ? QStringLiteral("U (mV)") : QStringLiteral("U (mA)"),
                           QStringLiteral("TUR"), QStringLiteral("Mark")};
  canvas_.SetFont(7, true);
  for (int c = 0; c < 7; ++c) Centred(x[c], x[c + 1], top + kRow + 0.5, names[c]);
  for (int spot = 0; spot < table.spots(); ++spot) {
    const TestTable::Row& row = table.rows[spot];
    const double y = top + (spot + 2) * kRow + 1;
    canvas_.SetFont(7, false);
    Centred(x[0], x[1], y, row.text[TestTable::kStep]);
    RightAligned(x[2] - 1.5, y, row.text[TestTable::kSetting]);
    for (int c : {TestTable::kDisplay, TestTable::kOutput}) {
      canvas_.SetFont(7, row.colour[c] == TestTable::kFail);  // failures in bold, as on page 1
      RightAligned(x[c + 1] - 1.5, y, row.text[c]);
    }
    canvas_.SetFont(7, false);
    // A point without U but with an Output value says "not known"; one without a reading leaves U
    // and TUR blank.
    if (row.u) {
      RightAligned(x[5] - 1.5, y, ExpandedText(row.u->expanded));
      RightAligned(x[6] - 1.5, y, TurText(row.u->tur));
    } else if (TestTable::HasValue(row.text[TestTable::kOutput])) {
      RightAligned(x[5] - 1.5, y, QStringLiteral("not known"));
    }
    Centred(x[6], x[7], y, SettingMark(row) + OutputMark(row));
  }
}

QStringList ReportPage::UncertaintyLines(const ReportData& data) {
  QStringList lines;
  // Without references there is nothing to explain, and the page holds only the tables.
  if (!data.references) return lines;
  const ReferenceRecord& r = *data.references;
  QStringList marks;
  for (const MarkLegend& legend : kMarkLegends) {
    if (&legend == &kMarkLegends[2] && !r.guarded) continue;  // no guard band under simple acceptance
    // (Each kept whole on its line: wrapped between marks, never inside one.)
    QString text = QString::fromUtf8(legend.mark) + QStringLiteral(" = ") + QLatin1String(legend.on_page);
    // Non-breaking spaces keep each explanation whole, since Wrapped breaks only at plain blanks.
    marks << text.replace(u' ', QChar(0x00A0));
  }
  lines << QStringLiteral("U : expanded uncertainty of Output (k = 2, about 95 %); TUR : the band's half-width over U. "
                          "Marks : ") + marks.join(QStringLiteral("; ")) + u'.';
  // What U counts, with the figures this report was judged with.
  auto percent = [](const std::optional<double>& pct, const QString& otherwise) {
    return pct ? QStringLiteral("its certificate ± %1 % of reading (k = 2)").arg(QString::number(*pct, 'g', 4)) : otherwise;
  };
  const QString maker = QStringLiteral("the maker's 1-year accuracy");
  lines << QStringLiteral("U (uncertainty budget %1) counts : the meter (voltage: %2; shunt's range: %3; its "
                          "resolution and noise), the Output's rounding where coarser than the meter's step, the "
                          "display's step, the shunt (%4, drift ± %5 %, thermal EMF ± %6 µV), and the spread of each "
                          "point's replies (Type A; a point of one reply: %7 mV, %8 mA).")
               .arg(QString::number(r.budget), percent(r.meter_uncertainty_v, maker), percent(r.meter_uncertainty_c, maker),
                    r.shunt_uncertainty ? QStringLiteral("± %1 % (k = 2)").arg(QString::number(*r.shunt_uncertainty, 'g', 4))
                                        : QStringLiteral("its own uncertainty not counted"),
                    QString::number(r.shunt_drift_pct, 'g', 4), QString::number(r.thermal_emf_uv, 'g', 4),
                    QString::number(r.repeatability_mv, 'g', 4), QString::number(r.repeatability_ma, 'g', 4));
  // Guarded acceptance bounds the risk already, so no risk line follows.
  if (r.guarded) {
    lines << QStringLiteral("Decision rule : guarded acceptance (ILAC-G8, w = U): the acceptance limits are the band "
                            "less each point's U (dotted on the charts); a point inside the band but outside them fails "
                            "(◆).");
    return lines;
  }
  int points = 0;
  int below = 0;
  for (const TestTable::Rows* table : {&data.volts, &data.amps}) {
    for (const TestTable::Row& row : table->rows) {
      if (!row.u) continue;
      ++points;
      below += row.u->tur < 4.0;
    }
  }
  // The risk line appears under simple acceptance only when at least one point of either table has
  // a TUR below 4:1.
  if (below > 0) {
    lines << QStringLiteral("Risk (ILAC-G8) : simple acceptance with a TUR below 4:1 at %1 of %2 points: there a "
                            "point that passes near its band's edge may be out of tolerance, with a probability of up "
                            "to 50 % at the edge itself; guarded acceptance (DecisionRule = guarded) bounds that risk.")
                 .arg(below)
                 .arg(points);
  }
  return lines;
}

void ReportPage::DrawUncertaintyPage() {
  StartPage(QStringLiteral("UNCERTAINTY"));
  const double middle = (layout_.page_left + layout_.page_right) / 2.0;
  constexpr double kTop = 31;
  DrawPointTable(data_.volts, layout_.page_left, middle - 2, kTop);
  DrawPointTable(data_.amps, middle + 2, layout_.page_right, kTop);
  const int rows = std::max(data_.volts.spots(), data_.amps.spots());
  // Text starts 5 mm below the taller table: 10 and 8 spots give 31 + 12 × 4 + 5 = 84 mm.
  double y = kTop + (rows + 2) * 4.0 + 5;
  canvas_.SetColour(Qt::black);
  canvas_.SetFont(7, false);
  for (const QString& line : Wrapped(canvas_, UncertaintyLines(data_), layout_.page_right - layout_.page_left)) {
    canvas_.Text(layout_.page_left, y, line);
    y += kFootLineHeight;
  }
}

QStringList ReportPage::FootLines(const ReportCanvas& canvas, const ReportData& data, Side side, double width) {
  return Wrapped(canvas, ReferenceLines(data, side), width);
}

QStringList ReportPage::Wrapped(const ReportCanvas& canvas, const QStringList& lines, double width) {
  QStringList fitted;
  for (int i = 0; i < lines.size(); ++i) {
    QString line = lines[i];
    // Wrapped at a blank; only a single word wider than the page (a long Equipment text
    // without blanks) is cut, never drawn over the edge.
    const QString indent = QStringLiteral("  ");
    qsizetype first = 0;  // a blank after the line's first word (never the continuation's indent)
    // Searches back for the last blank at which the left part fits. A blank at or before first
    // (the line's start, or the continuation's two-space indent) is never used, so a word too wide
    // on its own ends the loop and is cut below instead.
    while (canvas.TextWidth(line) > width) {
      qsizetype cut = line.lastIndexOf(u' ');
      while (cut > first && canvas.TextWidth(line.left(cut)) > width) cut = line.lastIndexOf(u' ', cut - 1);
      if (cut <= first) break;
      fitted << line.left(cut);
      // Continuations are indented by two blanks, and first moves past them.
      line = indent + line.mid(cut + 1);
      first = indent.size();
    }
    fitted << CutToWidth(canvas, line, width);
  }
  return fitted;
}

void ReportPage::PrintLegendAndFooter(const ChartFrame& above) {
  const double left = above.left;
  const double top = above.bottom;
  canvas_.SetColour(Qt::black);
  canvas_.SetDotted(false);
  canvas_.SetFont(8, false);
  // Each sample line 2 mm after its label, however wide the font draws it.
  const auto legend = [&](double x, const QString& label, double line_width) {
    canvas_.Text(x, top + 10, label);
    const double line_x = x + canvas_.TextWidth(label) + 2;
    canvas_.SetLineWidth(line_width);
    canvas_.Line(line_x, top + 11.6, line_x + 10, top + 11.6);
  };
  legend(left + 19, QStringLiteral("Limiting Values"), 1);
  // The dotted sample appears only when the charts draw acceptance limits.
  if (data_.references && data_.references->guarded) {
    canvas_.SetDotted(true);
    legend(left + 62, QStringLiteral("Acceptance limits"), 1);
    canvas_.SetDotted(false);
  }
  legend(left + 111, QStringLiteral("△ = Output - Display"), 6);
  canvas_.Text(10, top + 17,
               QStringLiteral("Setting = Set Value , Display = LCD Value , Output = Measured Value"));
  canvas_.SetFont(7, false);
  canvas_.Text(115, top + 17, QStringLiteral("Print Date(Y/M/D) : ") + ReportDate(data_.print_date));
  canvas_.Text(155, top + 17, QStringLiteral("5151-1105-0000"));
  // 193.2 mm is PdfCanvas's printable width less the 10 mm right margin that ComputeTableLayout
  // uses.
  RightAligned(193.2, top + 17, QStringLiteral("QFRM17-B"));
}

}  // namespace cal
