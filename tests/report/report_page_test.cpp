#include "report/report_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "calibration/wizard_state.h"
#include "support/recording_canvas.h"

namespace cal {
namespace {

using test::RecordingCanvas;

// A 20 V / 10 A unit with 40 spots; voltage rows verified with the given readings.
class ReportPageTest : public ::testing::Test {
 protected:
  ReportPageTest() {
    volts.Build(20.0f, TestTable::VoltageStep(20.0f, 40), 40);
    amps.Build(10.0f, TestTable::CurrentStep(10.0f, 40), 40);
    data.client_model = QStringLiteral("PSU-20");
    data.serial = QStringLiteral("KV1010-000001");
    data.unit_pass = true;
    data.test_date = QDate(2026, 3, 7);
    data.print_date = QDate(2026, 12, 12);
    data.rated_voltage = 20.0f;
    data.model = &kSupplyModels[0];
  }
  // The report of the tables as they stand.
  const ReportData& Data() {
    data.volts = volts.rows();
    data.amps = amps.rows();
    return data;
  }
  void Measure(bool with_meter) {
    for (int spot = 0; spot < 40; ++spot) {
      const float v = static_cast<float>(ReadSetting(volts, spot));
      volts.VerifyRow(spot, v + 0.01f, with_meter ? v + 0.02f : -1.0f, {-0.1f, 0.2f});
      const float a = static_cast<float>(ReadSetting(amps, spot));
      amps.VerifyRow(spot, a + 0.001f, with_meter ? a + 0.002f : -1.0f, {-0.01f, 0.02f});
    }
  }
  static double ReadSetting(const TestTable& t, int spot) {
    return t.Text(spot, TestTable::kSetting).toDouble();
  }

  TestTable volts{TestTable::Kind::kVoltage};
  TestTable amps{TestTable::Kind::kCurrent};
  ReportData data;
};

TEST_F(ReportPageTest, TheTableFillsThePageWidth) {
  for (double width : {203.2, 190.0}) {
    RecordingCanvas canvas(width);
    ReportPage page(canvas, Data());
    page.ComputeTableLayout();
    page.DrawReportPage();
    const PageLayout& l = page.layout();
    EXPECT_NEAR(l.column_x[18], l.page_right, 1e-9) << width;
    EXPECT_NEAR(l.page_right, width - 10, 1e-9);
    EXPECT_EQ(l.table_rows, 22);
    EXPECT_NEAR(l.page_bottom, 137, 1e-9);
    EXPECT_NEAR(l.column_unit, (width - 22) / 16, 1e-9);
  }
}

TEST_F(ReportPageTest, HeaderBlock) {
  Measure(true);
  RecordingCanvas canvas;
  ReportPage page(canvas, Data());
  page.ComputeTableLayout();
  page.DrawReportPage();
  EXPECT_EQ(canvas.Find(QStringLiteral("Serial No. : KV1010-000001")).size(), 1);
  EXPECT_EQ(canvas.Find(QStringLiteral("Cal.V : 1.0 ~ 20.0 Volt")).size(), 1);
  EXPECT_EQ(canvas.Find(QStringLiteral("Cal.I : 0.25 ~ 9.99 Amp.")).size(), 1);
  EXPECT_EQ(canvas.Find(QStringLiteral("Test Date(Y/M/D) : 2026/3/7")).size(), 1);
  const auto verdict = canvas.Find(QStringLiteral("PASS"));
  ASSERT_EQ(verdict.size(), 1);
  EXPECT_TRUE(verdict[0].bold);
  EXPECT_NEAR(verdict[0].x + 0.02 * 11 * 4, 203.2 - 10, 1e-9);  // right-aligned
  const auto title = canvas.Find(QStringLiteral("CALIBRATION REPORT"));
  ASSERT_EQ(title.size(), 1);
  EXPECT_NEAR(title[0].x, (203.2 - 0.02 * 14 * 18) / 2, 1e-9);
}

TEST_F(ReportPageTest, RowsSitSideBySideWithFailuresInBold) {
  Measure(true);
  volts.VerifyRow(4, 5.5f, 5.0f, {-0.1f, 0.2f});  // test point 5: Display and Output fail
  RecordingCanvas canvas;
  ReportPage page(canvas, Data());
  page.ComputeTableLayout();
  page.DrawReportPage();
  page.PrintReportRows();
  // Test point 21 opens voltage block 2, level with test point 1.
  const auto step1 = canvas.Find(QStringLiteral("1"));
  const auto step21 = canvas.Find(QStringLiteral("21"));
  ASSERT_FALSE(step1.isEmpty());
  ASSERT_EQ(step21.size(), 2);  // voltage and current block 2
  EXPECT_NEAR(step21[0].y, step1[0].y, 1e-9);
  EXPECT_NEAR(step1[0].y, 2 * 4.5 + 38 + 1, 1e-9);
  EXPECT_GT(step21[0].x, page.layout().column_x[4]);
  EXPECT_LT(step21[0].x, page.layout().column_x[5]);
  // Bold exactly where a cell failed.
  int bold = 0;
  for (const auto& t : canvas.texts) {
    if (t.points == 8 && t.bold) {
      ++bold;
      EXPECT_TRUE(t.text == u"5.50" || t.text == u"5.00") << t.text.toStdString();
    }
  }
  EXPECT_EQ(bold, 2);
}

TEST_F(ReportPageTest, AReprintMarksWhatTheOriginalMarked) {
  Measure(true);
  const TestTable::Limits v_limits{-0.1f, 0.2f};
  const TestTable::Limits a_limits{-0.01f, 0.02f};
  volts.VerifyRow(2, 2.0f, 2.2f, v_limits);      // Output out of its band
  volts.VerifyRow(8, 4.9f, 1e38f, v_limits);     // the meter's overload
  volts.ClearOutput(10);
  volts.VerifyRow(10, 5.9f, -1.0f, v_limits);    // no reading: Output stays empty
  amps.VerifyRow(5, 1.486f, 1.487f, a_limits);   // -0.014 A: fails at three decimals
  amps.VerifyRow(6, 1.7395f, 1.74f, a_limits);   // -0.0105 A
  amps.VerifyRow(12, 3.25f, 3.35f, a_limits);    // Output out of its band
  auto bold_cells = [](const ReportData& d) {
    RecordingCanvas canvas;
    ReportPage page(canvas, d);
    page.ComputeTableLayout();
    page.DrawReportPage();
    page.PrintReportRows();
    QStringList cells;
    for (const auto& t : canvas.texts) {
      if (t.points == 8 && t.bold) cells << QStringLiteral("%1 at %2,%3").arg(t.text).arg(t.x).arg(t.y);
    }
    return cells;
  };
  const QStringList live = bold_cells(Data());
  for (const char* failed : {"2.20 at", "OVLD at", "1.486 at", "3.350 at"}) {
    EXPECT_EQ(live.filter(QLatin1String(failed)).size(), 1) << failed;
  }

  // The same readings as the records give them back.
  auto stored = [](const TestTable& live_table, TestTable::Limits limits) {
    std::vector<std::array<QString, TestTable::kColumns>> rows;
    for (const TestTable::Row& row : live_table.rows().rows) rows.push_back(row.text);
    auto table = std::make_unique<TestTable>(live_table.kind());
    table->ShowStored(rows, limits);
    return table;
  };
  const auto stored_volts = stored(volts, v_limits);
  const auto stored_amps = stored(amps, a_limits);
  ReportData reprint = Data();
  reprint.volts = stored_volts->rows();
  reprint.amps = stored_amps->rows();
  EXPECT_EQ(bold_cells(reprint), live);
  EXPECT_FALSE(stored_volts->Verdict(10, TestTable::kOutput).isValid());  // an empty Output is not judged
}

TEST(ReportChartClipping, Segments) {
  const struct {
    Segment in;
    bool visible;
    Segment out;
  } cases[] = {
      {{20, 150, 30, 160}, true, {20, 150, 30, 160}},    // inside
      {{20, 140, 30, 160}, true, {23.5, 147, 30, 160}},  // enters through the top edge
      {{10, 150, 30, 150}, true, {18, 150, 30, 150}},    // through the left edge
      {{20, 140, 30, 145}, false, {}},                   // wholly above
      {{10, 190, 40, 200}, false, {}},                   // below, never crossing the frame
      {{20, 190, 30, 170}, true, {21.5, 187, 30, 170}},  // enters from below
  };
  for (const auto& c : cases) {
    Segment s = c.in;
    EXPECT_EQ(ReportPage::ClipSegment(s, 18, 177.2, 147, 187), c.visible) << c.in.x1 << "," << c.in.y1;
    if (c.visible) {
      EXPECT_NEAR(s.x1, c.out.x1, 1e-9);
      EXPECT_NEAR(s.y1, c.out.y1, 1e-9);
      EXPECT_NEAR(s.x2, c.out.x2, 1e-9);
      EXPECT_NEAR(s.y2, c.out.y2, 1e-9);
    }
  }
}

TEST_F(ReportPageTest, ChartsWithoutReadingsShowOnlyTheirGrid) {
  for (bool with_meter : {false, true}) {
    Measure(with_meter);
    RecordingCanvas canvas;
    ReportPage page(canvas, Data());
    page.ComputeTableLayout();
    page.PrintVoltageChart();
    const auto frame = std::find_if(canvas.lines.begin(), canvas.lines.end(),
                                    [](const auto& l) { return l.rectangle; });
    ASSERT_NE(frame, canvas.lines.end());
    EXPECT_EQ(frame->width, with_meter ? 6 : 2);
    EXPECT_NEAR(frame->y1, 187, 1e-9);  // from the bottom left
    EXPECT_NEAR(frame->y2, 147, 1e-9);
    const int thick = std::count_if(canvas.lines.begin(), canvas.lines.end(),
                                    [](const auto& l) { return l.width == 6 && !l.rectangle; });
    EXPECT_EQ(thick > 0, with_meter);
  }
  // A 20 V unit's voltage scale runs from +0.2 V to -0.2 V; the 10 A current scale has 21 labels.
  RecordingCanvas canvas;
  ReportPage page(canvas, Data());
  page.ComputeTableLayout();
  const ChartFrame volts_frame = page.PrintVoltageChart();
  const ChartFrame amps_frame = page.PrintCurrentChart(volts_frame);
  for (const char* label : {"0.2V", "0.1V", "0.0V", "-0.1V", "-0.2V"}) {
    EXPECT_EQ(canvas.Find(QLatin1String(label)).size(), 1) << label;
  }
  int current_labels = 0;
  for (const auto& t : canvas.texts) current_labels += t.text.endsWith(u'A') && t.points == 7;
  EXPECT_EQ(current_labels, 21);
  EXPECT_NEAR(volts_frame.bottom, 187, 1e-9);
  EXPECT_NEAR(amps_frame.top, 202, 1e-9);
  EXPECT_NEAR(amps_frame.bottom, 242, 1e-9);
  EXPECT_NEAR(amps_frame.left, 18, 1e-9);
}

TEST_F(ReportPageTest, LegendAndFooter) {
  RecordingCanvas canvas;
  ReportPage page(canvas, Data());
  page.Draw([] {});
  EXPECT_EQ(canvas.Find(QStringLiteral("Print Date(Y/M/D) : 2026/12/12")).size(), 1);
  const auto code = canvas.Find(QStringLiteral("QFRM17-B"));
  ASSERT_EQ(code.size(), 1);
  EXPECT_NEAR(code[0].x + 0.02 * 7 * 8, 193.2, 1e-9);
  EXPECT_NEAR(code[0].y, 259, 1e-9);
}

// With a real font's sizes: no label runs into its legend line, the axis labels never lie
// over one another or the arrow, and a setting failure the trace cannot show is marked.
TEST_F(ReportPageTest, LabelsKeepClearAndSettingFailuresAreMarked) {
  Measure(true);
  volts.VerifyRow(3, 2.9f, 2.9f, {-0.1f, 0.2f});  // Display 0.4 V above its 2.5 V setting
  ASSERT_EQ(volts.Verdict(3, TestTable::kDisplay), TestTable::kFail);
  ASSERT_NE(volts.Verdict(3, TestTable::kOutput), TestTable::kFail);
  RecordingCanvas canvas;
  canvas.width_per_point = 0.19;
  canvas.height_per_point = 0.35;
  ReportPage page(canvas, Data());
  page.Draw([] {});
  for (const char* label : {"Limiting Values", "△ = Output - Display"}) {
    const auto found = canvas.Find(QString::fromUtf8(label));
    ASSERT_EQ(found.size(), 1) << label;
    const double label_end = found[0].x + 0.19 * found[0].points * found[0].text.size();
    const auto sample = std::find_if(canvas.lines.begin(), canvas.lines.end(), [&](const auto& l) {
      return std::abs(l.y1 - (found[0].y + 1.6)) < 1e-9 && l.x1 > found[0].x;
    });
    ASSERT_NE(sample, canvas.lines.end()) << label;
    EXPECT_GE(sample->x1, label_end + 1) << label;
  }
  // Each chart's value labels, top to bottom: at least a text height apart.
  for (const char* unit : {"V", "A"}) {
    QList<double> ys;
    for (const auto& t : canvas.texts) {
      if (t.page == 0 && t.text.endsWith(QLatin1String(unit)) && t.text.contains(u'.') && t.x < 18) ys << t.y;
    }
    ASSERT_GE(ys.size(), 5) << unit;
    std::sort(ys.begin(), ys.end());
    for (int i = 1; i < ys.size(); ++i) EXPECT_GE(ys[i] - ys[i - 1], 0.35 * 7) << unit << " label " << i;
    EXPECT_EQ(canvas.Find(QStringLiteral("0.10A")).size(), 1);  // the ends keep theirs
  }
  for (const char* axis : {"△ V = Output - Display", "△ A = Output - Display"}) {
    const auto found = canvas.Find(QString::fromUtf8(axis));
    ASSERT_EQ(found.size(), 1);
    EXPECT_GE(found[0].x, 18 + 0.5 + 1.5) << axis;  // the arrow's head ends 0.5 mm right of the axis
  }
  EXPECT_EQ(canvas.Find(QStringLiteral("▲")).size(), 1);
  EXPECT_EQ(canvas.Find(QStringLiteral("▲ = Display - Setting beyond the Out limits")).size(), 1);
}

TEST_F(ReportPageTest, DeviationAndBandSitWhereTheirValuesAre) {
  Measure(true);  // every Output 0.02 V above the setting, Display 0.01 V above
  // An overloaded reading is no value: the pairs beside it are not drawn.
  volts.VerifyRow(5, 6.01f, 9.9e37f, {-0.1f, 0.2f});
  ASSERT_EQ(volts.Text(5, TestTable::kOutput), TestTable::kOverload);
  RecordingCanvas canvas;
  ReportPage page(canvas, Data());
  page.ComputeTableLayout();
  page.PrintVoltageChart();
  // The frame runs from y 187 (-0.2 V) up to 147 (+0.2 V): 100 mm a volt.
  QList<RecordingCanvas::DrawnLine> trace, band;
  for (const auto& l : canvas.lines) {
    if (l.rectangle) break;  // the frame and its arrows come after the data
    if (l.width == 6) trace << l;
    if (l.width == 1 && l.x1 == 18) band << l;
  }
  ASSERT_EQ(trace.size(), 39 - 2);
  EXPECT_NEAR(trace[0].x1, 18, 1e-9);
  EXPECT_NEAR(trace[0].y1, 187 - (0.01 + 0.2) * 100, 1e-3);  // +0.01 V
  // At a Display of 1.01 V the band is 0.05 V + 1 % wide each way.
  ASSERT_EQ(band.size(), 2);
  const double half = 0.05 + 0.0101;
  EXPECT_NEAR(std::min(band[0].y1, band[1].y1), 187 - (half + 0.2) * 100, 1e-3);
  EXPECT_NEAR(std::max(band[0].y1, band[1].y1), 187 - (-half + 0.2) * 100, 1e-3);
}

TEST_F(ReportPageTest, OutputsTypedWithoutADisplayPrintWithoutAPoint) {
  for (int spot : {0, 1}) {
    for (QChar key : QStringLiteral("0.1")) volts.TypeOutput(spot, key);
    volts.ConfirmOutput(spot);
  }
  RecordingCanvas canvas;
  ReportPage page(canvas, Data());
  page.Draw([] {});
  EXPECT_EQ(canvas.Find(QStringLiteral("0.10")).size(), 2);  // in the table, not on the chart
  const auto data_lines = std::count_if(canvas.lines.begin(), canvas.lines.end(), [](const auto& l) {
    return !l.rectangle && (l.width == 6 || l.width == 1) && l.colour == QColor(Qt::black) && l.y1 > 147 && l.y1 < 187;
  });
  EXPECT_EQ(data_lines, 0);
}
// The foot block: what the unit was measured with, the worked TUR figures of a 40 V / 5 A
// unit with a 1 mOhm shunt of 0.02 %, the rule, and the ambient temperature's mark.
TEST(ReportReferenceBlock, SaysWhatTheUnitWasMeasuredWithAndHowWell) {
  ReportData data;
  data.rated_voltage = 40.0f;
  data.equipment = QStringLiteral("DMM #7");
  data.ambient = QStringLiteral("23");
  TestTable volts(TestTable::Kind::kVoltage);
  TestTable amps(TestTable::Kind::kCurrent);
  ReferenceRecord r;
  // The tables judged with the references, as a unit's are: each point keeps its U.
  auto measure = [&] {
    volts.set_measurement([&r] { return r.VoltageSetup(40.0); });
    amps.set_measurement([&r] { return r.CurrentSetup(); });
    volts.ShowStored({{"1", "1.0", "1.00", "1.00"}, {"2", "10.0", "10.00", "10.00"}, {"3", "40.0", "40.00", "40.00"}},
                     {-0.1f, 0.2f});
    amps.ShowStored({{"1", "0.25", "0.250", "0.250"}, {"2", "2.50", "2.500", "2.500"}, {"3", "5.00", "5.000", "5.000"}},
                    {-0.01f, 0.02f});
    data.volts = volts.rows();
    data.amps = amps.rows();
    data.references = r;
  };
  r.meter = {QStringLiteral("HEWLETT-PACKARD"), QStringLiteral("34401A"), QStringLiteral("0"), QStringLiteral("11-5-2")};
  r.meter_serial = QStringLiteral("MY41000123");
  r.meter_cal_due = QDate(2027, 6, 30);
  r.shunt_uncertainty = 0.02;
  r.shunt_id = QStringLiteral("SH-17");
  r.shunt_cal_due = QDate(2027, 3, 1);
  r.shunt_certificate = QStringLiteral("C-2291");
  r.budget = kBudgetVersion;
  measure();
  EXPECT_EQ(ReportPage::ReferenceLines(data),
            (QStringList{
                "Reference : HEWLETT-PACKARD 34401A s/n MY41000123 fw 11-5-2, calibration due 2027/6/30. "
                "Test Equipment : DMM #7",
                "Shunt : SH-17, 0.001 Ω ± 0.02 % (k = 2), calibration due 2027/3/1, certificate C-2291",
                "Decision rule : simple acceptance: a point passes when Output lies within the accuracy band around "
                "Display; U is not deducted.",
                "TUR (band half-width / U, U at k = 2) : voltage lowest 4.2:1 at 1.0 V, 0 of 3 below 4:1; "
                "current lowest 1.2:1 at 0.25 A, 2 of 3 below 4:1",
                "As found: not recorded"}));

  // Nothing given, and a shunt of 10 mOhm: its uncertainty not counted (0.25 A: U 1.16 mA
  // by hand with the Output's 1 mA rounding, 8.6:1), its points above 8:1.
  r = ReferenceRecord{};
  r.meter.model = QStringLiteral("34401A");
  r.shunt_ohms = 0.01;
  r.guarded = true;
  r.budget = kBudgetVersion;
  measure();
  QStringList lines = ReportPage::ReferenceLines(data);
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(lines[0], u"Reference : 34401A s/n not given, no calibration due date set. Test Equipment : DMM #7");
  EXPECT_EQ(lines[1], u"Shunt : 0.01 Ω, no calibration due date set; its uncertainty is not counted "
                      u"(ShuntUncertainty not given)");
  EXPECT_TRUE(lines[2].startsWith(u"Decision rule : guarded acceptance (ILAC-G8, w = U)"));
  EXPECT_TRUE(lines[3].endsWith(u"current lowest 8.6:1 at 0.25 A, 0 of 3 below 4:1")) << lines[3].toStdString();

  // A meter the station has no accuracy data for: U is not known, and the block says so.
  r.guarded = false;
  r.meter.model = QStringLiteral("XQ-0000");
  measure();
  EXPECT_EQ(ReportPage::ReferenceLines(data).value(3),
            u"TUR (band half-width / U, U at k = 2) : U not known for XQ-0000 (the station has no accuracy data for that "
            u"model)");
  // A report saved before U and TUR were kept: none are made up for it.
  r.meter.model = QStringLiteral("34401A");
  r.budget = 0;
  measure();
  EXPECT_EQ(ReportPage::ReferenceLines(data).value(3),
            u"TUR (band half-width / U, U at k = 2) : not stored with this report (it was saved before U and TUR were "
            u"kept)");
  r.budget = kBudgetVersion;
  r.guarded = true;
  measure();

  // A unit stored before references were kept says so.
  data.references.reset();
  lines = ReportPage::ReferenceLines(data);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].contains(u"not recorded"));

  // The reference's figures hold at 18-28 Deg C: anything else is marked, one line more.
  data.references = r;
  const struct {
    const char* ambient;
    bool marked;
  } ambients[] = {{"23", false}, {"18", false}, {"28.0", false}, {"28.5", true}, {"17", true}, {"warm", true}};
  for (const auto& a : ambients) {
    data.ambient = QLatin1String(a.ambient);
    lines = ReportPage::ReferenceLines(data);
    EXPECT_EQ(lines.size(), a.marked ? 6 : 5) << a.ambient;
    if (a.marked) {
      EXPECT_TRUE(lines[4].startsWith(u"Ambient Temp")) << a.ambient;
    }
  }

  // The last line sums the tables as found up.
  AsFoundData found;
  found.volts = volts.rows();
  found.amps = amps.rows();
  const struct {
    std::optional<bool> voltage_pass, current_pass;
    const char* summary;
  } summaries[] = {{std::nullopt, std::nullopt, "As found: not measured"},
                   {true, true, "As found: PASS"},
                   {true, std::nullopt, "As found: PASS (voltage table only)"},
                   {true, false, "As found: FAIL (0 points out of tolerance)"}};
  // "Only read": the unit was read, nothing written.
  found.notes = {WizardState::kNoAdjustment, WizardState::kNoAdjustment};
  data.as_found = found;
  EXPECT_EQ(ReportPage::ReferenceLines(data).last(), u"No adjustment made");
  found.notes = {};
  for (const auto& c : summaries) {
    found.voltage_pass = c.voltage_pass;
    found.current_pass = c.current_pass;
    data.as_found = found;
    EXPECT_EQ(ReportPage::ReferenceLines(data).last(), QLatin1String(c.summary));
  }
  amps.ShowStored({{"1", "0.25", "0.250", "0.300"}, {"2", "2.50", "2.500", ""}, {"3", "5.00", "5.000", "5.000"}},
                  {-0.01f, 0.02f});
  found.amps = amps.rows();
  data.as_found = found;  // out of its band, and no reading
  EXPECT_EQ(ReportPage::ReferenceLines(data).last(),
            u"As found: FAIL (2 points out of tolerance: 1 by Output - Display outside the band, 1 without a reading)");
  amps.ShowStored({{"1", "0.25", "0.300", "0.300"}, {"2", "2.50", "2.500", "2.500"}, {"3", "5.00", "5.000", "5.000"}},
                  {-0.01f, 0.02f});
  found.amps = amps.rows();
  data.as_found = found;  // inside its band, its Display 50 mA off its Setting
  EXPECT_EQ(ReportPage::ReferenceLines(data).last(),
            u"As found: FAIL (1 point out of tolerance: 1 by Display - Setting beyond the Out limits)");
  EXPECT_TRUE(ReportPage::ReferenceLines(data, ReportPage::Side::kAsFound).last().startsWith(
      u"As found : measured before recalibration, with the correction tables as received"));
}

TEST_F(ReportPageTest, EveryLineLiesInsideThePrintableAreaOfA4AndOfLetter) {
  Measure(true);
  data.ambient = QStringLiteral("35");
  data.equipment = QString(2000, u'E');  // a word wider than the page: cut at its edge
  data.references = ReferenceRecord{};
  // (Page 2's block, two lines longer, leaves the foot no room on A4 either.)
  const struct {
    double height;
    bool as_found;
    bool block_under_footer;  // else on a page of its own after its page
    int pages;
  } cases[] = {
      {RecordingCanvas::kA4Height, false, true, 1},
      {RecordingCanvas::kA4Height, true, true, 3},
      {RecordingCanvas::kLetterHeight, false, false, 2},
      {RecordingCanvas::kLetterHeight, true, false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.height << (c.as_found ? " with as found" : ""));
    data.as_found.reset();
    if (c.as_found) {
      data.as_found = AsFoundData{volts.rows(), amps.rows(), false, true,
                                  {QStringLiteral("serial number and basic data written; correction tables as received"),
                                   QStringLiteral("serial number and basic data written; voltage correction table "
                                                  "adjusted, current as received")}};
    }
    RecordingCanvas canvas(203.2, c.height);
    ReportPage page(canvas, Data());
    page.Draw([] {});
    for (const auto& t : canvas.texts) {
      EXPECT_LE(t.y + 0.04 * t.points, c.height) << t.text.toStdString();
      EXPECT_LE(t.x + 0.02 * t.points * t.text.size(), 203.2 + 1e-9) << t.text.toStdString();
    }
    for (const auto& l : canvas.lines) EXPECT_LE(std::max(l.y1, l.y2), c.height);
    // The block: 7-pt lines, the reference's cut at the edge; on Letter a page of its own.
    QList<RecordingCanvas::DrawnText> block;
    for (const auto& t : canvas.texts) {
      const bool block_line = t.text.startsWith(u"Reference : ") || t.text.startsWith(u"Shunt : ") || t.text.startsWith(u"As found");
      if (block_line && t.points == 7) block << t;
    }
    ASSERT_EQ(block.size(), c.as_found ? 3 + 4 : 3);  // page 2's account: a line a table
    EXPECT_EQ(block[0].points, 7);
    // The reference's own words whole; the Equipment text on the next line, cut.
    EXPECT_TRUE(block[0].text.endsWith(u"Test Equipment :")) << block[0].text.toStdString();
    const auto cut = std::count_if(canvas.texts.begin(), canvas.texts.end(), [](const auto& t) {
      return t.text.startsWith(u"  EEEE") && t.text.endsWith(QChar(0x2026));
    });
    EXPECT_EQ(cut, c.as_found ? 2 : 1);  // on each page
    const int table_page = 0;
    EXPECT_EQ(block[0].page, c.block_under_footer ? table_page : table_page + 1);
    EXPECT_EQ(canvas.page, c.pages - 1);
    EXPECT_EQ(canvas.Find(QStringLiteral("Page %1 of %1").arg(c.pages)).size(), 1);
    if (!c.block_under_footer) {
      EXPECT_EQ(canvas.Find(QStringLiteral("Serial No. : KV1010-000001")).size(), c.as_found ? 4 : 2);  // every page
    }
  }
}

// A report that kept its figures: a page of U and TUR after page 1, each point's figures
// beside its reading, its failures marked on the chart and on that page; under the simple
// rule the risk it takes, under the guarded one its acceptance limits.
TEST_F(ReportPageTest, APageOfUAndTurFollowsWithEachPointsFiguresAndMarks) {
  ReferenceRecord r;
  r.meter.model = QStringLiteral("34401A");
  r.shunt_uncertainty = 0.02;
  r.budget = kBudgetVersion;
  r.report_number = QStringLiteral("LINE1-ST2/KV1010-000001/20260307-101500");
  r.procedure = QStringLiteral("KVR calibration station 9.9.9");
  volts.set_measurement([&r] { return r.VoltageSetup(20.0); });
  amps.set_measurement([&r] { return r.CurrentSetup(); });
  for (TestTable* t : {&volts, &amps}) t->set_guarded_acceptance([&r] { return r.guarded; });
  for (bool guarded : {false, true}) {
    SCOPED_TRACE(guarded ? "guarded" : "simple");
    r.guarded = guarded;
    data.references = r;
    Measure(true);
    amps.VerifyRow(39, 9.991f, 9.5f, {-0.01f, 0.02f});  // far outside its band
    RecordingCanvas canvas;
    ReportPage(canvas, Data()).Draw([] {});
    ASSERT_EQ(canvas.page, 1);
    auto on_page = [&](const QString& text, int page) {
      const auto found = canvas.Find(text);
      return std::count_if(found.begin(), found.end(), [page](const auto& t) { return t.page == page; });
    };
    EXPECT_EQ(on_page(QStringLiteral("CALIBRATION REPORT: UNCERTAINTY"), 1), 1);
    // Step 1 of the current table: its reading, then its U and TUR on the same line.
    const TestTable::Row& first = data.amps.rows[0];
    ASSERT_TRUE(first.u.has_value());
    const auto output = canvas.Find(first.text[TestTable::kOutput]);
    const auto u = canvas.Find(ExpandedText(first.u->expanded));
    const auto tur = canvas.Find(TurText(first.u->tur));
    auto beside = [&](const QList<RecordingCanvas::DrawnText>& found) {
      return std::any_of(found.begin(), found.end(), [&](const auto& t) {
        return t.page == 1 && std::any_of(output.begin(), output.end(), [&](const auto& o) {
                 return o.page == 1 && std::abs(o.y - t.y) < 1e-9 && t.x > o.x;
               });
      });
    };
    EXPECT_TRUE(beside(u));
    EXPECT_TRUE(beside(tur));
    // Marks: the point outside its band on the chart and on the page; guard-band failures
    // (the 1 mOhm shunt's low points) only under the guarded rule.
    EXPECT_GE(on_page(QStringLiteral("●"), 0), 1);
    EXPECT_GE(on_page(QStringLiteral("●"), 1), 1);
    EXPECT_EQ(on_page(QStringLiteral("◆"), 0) > 0, guarded);
    EXPECT_EQ(on_page(QStringLiteral("◆ = within U of the band's edge"), 0), guarded ? 1 : 0);
    EXPECT_EQ(on_page(QStringLiteral("● = outside the band"), 0), 1);  // the current chart's
    // The acceptance limits, dotted, and their legend under the guarded rule.
    const auto dotted = std::count_if(canvas.lines.begin(), canvas.lines.end(), [](const auto& l) { return l.dotted; });
    EXPECT_EQ(dotted > 0, guarded);
    EXPECT_EQ(canvas.Find(QStringLiteral("Acceptance limits")).size(), guarded ? 1 : 0);
    // The risk of the simple rule where TUR is below 4:1.
    const auto risk = std::count_if(canvas.texts.begin(), canvas.texts.end(),
                                    [](const auto& t) { return t.text.startsWith(u"Risk (ILAC-G8) : simple acceptance"); });
    EXPECT_EQ(risk, guarded ? 0 : 1);
    // Every page's foot: the number, the procedure with its budget, the page.
    for (int page : {0, 1}) {
      EXPECT_EQ(on_page(QStringLiteral("Page %1 of 2").arg(page + 1), page), 1);
      EXPECT_EQ(on_page(QStringLiteral("Report No. : %1   Procedure : %2, uncertainty budget %3")
                            .arg(r.report_number, r.procedure)
                            .arg(kBudgetVersion),
                        page),
                1);
    }
  }
}

TEST_F(ReportPageTest, APageWhoseRecordsWereNotSavedSaysSoInItsHeading) {
  Measure(true);
  data.references = ReferenceRecord{};
  for (bool not_recorded : {false, true}) {
    data.not_recorded = not_recorded;
    RecordingCanvas canvas(203.2, RecordingCanvas::kLetterHeight);  // the block on a page of its own
    ReportPage page(canvas, Data());
    page.Draw([] {});
    const auto marks = canvas.Find(QStringLiteral("NOT RECORDED"));
    ASSERT_EQ(marks.size(), not_recorded ? 2 : 0);
    for (const auto& m : marks) {
      EXPECT_TRUE(m.bold);
      EXPECT_LT(m.y, 9);  // in the heading, beside the title
    }
  }
}

}  // namespace
}  // namespace cal
