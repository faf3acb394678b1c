#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <functional>

#include "support/bench_station.h"
#include "support/station_peer.h"

namespace cal {
namespace {

using Picture = WizardState::Picture;

// The text of a kept report, as pdftotext lays it out.
QString PdfText(const QString& path) {
  QProcess text;
  text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
  return text.waitForFinished(30000) ? QString::fromUtf8(text.readAllStandardOutput()) : QString();
}

// The number of pages of a kept report, as pdfinfo reads it.
int PdfPages(const QString& path) {
  QProcess info;
  info.start(QStringLiteral("pdfinfo"), {path});
  if (!info.waitForFinished(30000)) return -1;
  const QRegularExpressionMatch pages =
      QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(QString::fromUtf8(info.readAllStandardOutput()));
  return pages.hasMatch() ? pages.captured(1).toInt() : -1;
}

// Units on the bench whose result is printed (the report's fonts need the window's
// application): what the printed and stored result carries.
TEST(PrintedUnitTest, BetweenStagesTheSupplysListsWaitSoNoUnitPassesOverAnEmptyTable) {
  test::BenchStation unit(1, 303);
  ASSERT_TRUE(unit.station.Start());
  unit.station.OnMainClicked();
  unit.station.OnMainClicked();  // voltage verified; the operator shorts the terminals
  ASSERT_TRUE(unit.station.voltage_table().pass());
  const TestTable::Rows volts = unit.station.voltage_table().rows();
  const qsizetype reads = unit.bench.supply_frames().size();
  const QString prompt = unit.station.state().status_prompt;
  unit.station.OnSpotsChosen(3);  // the same entry again (a list fires for it too): nothing
  EXPECT_EQ(unit.station.state().status_prompt, prompt);
  const struct {
    std::function<void()> choose;
    const char* told;
  } choices[] = {
      {[&] { unit.station.OnSpotsChosen(2); }, "The number of test spots cannot change while a unit's stages are under way"},
      {[&] { unit.station.OnModelChosen(0); }, "The model cannot change"},
      {[&] { unit.station.OnSupplyPortChosen(2); }, "The supply's port cannot change"},
      {[&] { unit.station.OnReadSerialClicked(); }, "The serial number cannot change"},
  };
  for (const auto& c : choices) {
    c.choose();
    EXPECT_TRUE(unit.station.state().status_prompt.startsWith(QLatin1String(c.told)))
        << unit.station.state().status_prompt.toStdString();
  }
  EXPECT_EQ(unit.bench.supply_frames().size(), reads);  // nothing asked of the unit
  EXPECT_EQ(unit.station.Spots(), 40);
  EXPECT_EQ(unit.station.connection().model_index(), 1);
  for (int spot = 0; spot < 40; ++spot) {
    EXPECT_EQ(unit.station.voltage_table().rows().rows[spot].text, volts.rows[spot].text) << spot;
  }
  unit.bench.SetShorted(true);
  unit.station.OnMainClicked();
  EXPECT_EQ(unit.ui.results, QList<bool>{true});
  // The result dialog was closed: Print is still offered, and stores full rows.
  ASSERT_TRUE(unit.station.wizard().result_printable());
  unit.station.OnPrintClicked();
  EXPECT_EQ(unit.Reports().size(), 1) << unit.ui.messages.join(u" / ").toStdString();
  EXPECT_EQ(unit.Query("SELECT count(*) FROM REPORT WHERE DV = '' OR OV = '' OR DV IS NULL OR OV IS NULL"),
            QStringList{"0"});
  EXPECT_FALSE(unit.station.wizard().result_printable());

  // Outside a unit a pick rebuilds its tables, and a rebuilt table passes nothing.
  unit.station.OnMainClicked();  // "Fulfill"
  unit.station.OnSpotsChosen(3);
  EXPECT_EQ(unit.station.voltage_table().Text(0, TestTable::kDisplay), QString());
  EXPECT_FALSE(unit.station.voltage_table().pass());
  EXPECT_FALSE(unit.station.current_table().pass());
}

TEST(PrintedUnitTest, AUnitVerifiedWithOtherThanFortySpotsIsToldItsReportCannotBePrinted) {
  test::BenchStation unit(1, 304);
  ASSERT_TRUE(unit.station.Start());
  unit.station.OnSpotsChosen(2);  // 20
  unit.station.OnMainClicked();
  EXPECT_TRUE(unit.ui.messages.isEmpty());
  unit.station.OnMainClicked();  // told before the voltage stage starts
  ASSERT_FALSE(unit.ui.messages.isEmpty());
  EXPECT_TRUE(unit.ui.messages[0].startsWith(u"Test Spots is 20: this unit's report needs 40")) << unit.ui.messages[0].toStdString();
  unit.bench.SetShorted(true);
  unit.station.OnMainClicked();
  unit.ui.messages.clear();
  unit.station.OnPrintClicked();
  EXPECT_EQ(unit.ui.messages.size(), 1);
  EXPECT_TRUE(unit.ui.messages.value(0).contains(u"verify it again with Test Spots = 40"));
  EXPECT_TRUE(unit.Reports().isEmpty());
}

TEST(PrintedUnitTest, AFailingOutputTypedAfterVerificationFailsTheUnitEverywhere) {
  test::BenchStation unit(1, 305);
  ASSERT_TRUE(unit.station.Start());
  unit.Calibrate();
  ASSERT_TRUE(unit.station.wizard().unit_pass);
  TestTable& volts = unit.station.voltage_table();
  auto type = [&](int spot, const QString& keys) {
    volts.ClearOutput(spot);
    for (QChar key : keys) volts.TypeOutput(spot, key);
    volts.ConfirmOutput(spot);
  };
  type(5, QStringLiteral("1,5"));  // the decimal comma taken as a point; far out of band
  EXPECT_EQ(volts.Text(5, TestTable::kOutput), u"1.50");
  EXPECT_FALSE(unit.station.wizard().unit_pass);
  EXPECT_EQ(unit.station.wizard().picture[1], Picture::kFail);
  type(5, volts.Text(5, TestTable::kDisplay));  // a passing value never turns it back
  EXPECT_FALSE(unit.station.wizard().unit_pass);
  unit.station.OnPrintClicked();
  ASSERT_EQ(unit.Reports().size(), 1) << unit.ui.messages.join(u" / ").toStdString();
  EXPECT_EQ(unit.Query("SELECT Pass FROM SNs"), QStringList{"0"});
}

TEST(PrintedUnitTest, AReprintJudgesAndPrintsAsItsOriginalWhateverTheStationIsSetToNow) {
  test::BenchStation unit(0, 305);  // the 10 A model: its zones all hold a count with 1 mOhm
  QFile ini(QDir(unit.folder.path()).filePath(QStringLiteral("Calibration.ini")));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write("MeterSerial = MY41000123\r\nMeterCalDue = 2027-01-31\r\nShuntUncertainty = 0.02\r\n"
            "ShuntId = SH-17\r\nDecisionRule = guarded\r\n");
  ini.close();
  ASSERT_TRUE(unit.station.Start());
  StationCore& core = test::StationPeer::Core(unit.station);
  unit.Calibrate();
  const TestTable::Rows amps = unit.station.current_table().rows();
  // Under guarded acceptance the 1 mOhm shunt's low points (TUR near 1) fail inside the band.
  ASSERT_TRUE(std::any_of(amps.rows.begin(), amps.rows.end(), [](const TestTable::Row& r) { return r.guard_failed(); }));
  const QStringList printed = ReportPage::ReferenceLines(core.report_printer.LiveReport());
  EXPECT_TRUE(printed.value(0).startsWith(u"Reference : HEWLETT-PACKARD 34401A s/n MY41000123 fw 11-5-2"))
      << printed.value(0).toStdString();
  EXPECT_TRUE(printed.value(2).startsWith(u"Decision rule : guarded acceptance"));
  unit.station.OnHeaderEdited(HeaderFields::kClientModel, QStringLiteral("PSU-7"));
  unit.station.OnPrintClicked();
  ASSERT_EQ(unit.Reports().size(), 1) << unit.ui.messages.join(u" / ").toStdString();
  unit.station.OnMainClicked();  // "Fulfill"
  const QStringList number = unit.Query("SELECT ReportNumber FROM UnitReferences");
  ASSERT_EQ(number.size(), 1);
  EXPECT_TRUE(number[0].startsWith(QSysInfo::machineHostName() + u'/' + unit.bench.supply().Serial() + u'/'))
      << number[0].toStdString();
  // The budget's figures of the stored report changed after its save: a reprint that made U
  // again would take them. It prints the U and TUR stored with the report.
  unit.Query("UPDATE UnitReferences SET ThermalEmf = '500', RepeatabilityC = '50', RepeatabilityV = '500'");

  // The station is set otherwise now; the stored unit keeps its own references.
  core.config.guarded_acceptance = false;
  core.config.shunt_ohms = 0.01;
  core.config.meter_serial = QStringLiteral("MY49999999");
  unit.station.OnBrowseToggled(true);
  unit.station.OnStoredUnitChosen(unit.bench.supply().Serial());
  ASSERT_TRUE(unit.station.browser().shown());
  EXPECT_EQ(ReportPage::ReferenceLines(core.StoredReport()), printed);
  const TestTable& stored = unit.station.current_table();
  ASSERT_EQ(stored.spots(), amps.spots());
  for (int spot = 0; spot < amps.spots(); ++spot) {
    EXPECT_EQ(stored.Verdict(spot, TestTable::kOutput), amps.Verdict(spot, TestTable::kOutput)) << spot;
    EXPECT_EQ(stored.rows().rows[spot].u, amps.rows[spot].u) << spot;
    EXPECT_EQ(stored.UncertaintyText(spot), unit.station.current_table().UncertaintyText(spot)) << spot;
  }
  // On paper: the page of U and TUR, each page numbered, the report's number as saved.
  unit.station.OnPrintClicked();
  ASSERT_EQ(unit.Reports().size(), 2) << unit.ui.messages.join(u" / ").toStdString();
  const QString pdf = PdfText(core.report_printer.last_pdf());
  for (const QString& expected :
       {QStringLiteral("Report No. : ") + number[0], QStringLiteral("Page 1 of 2"), QStringLiteral("Page 2 of 2"),
        QStringLiteral("CALIBRATION REPORT: UNCERTAINTY"), QStringLiteral("U (mA)"),
        QStringLiteral("uncertainty budget %1").arg(kBudgetVersion), QStringLiteral("Acceptance limits")}) {
    EXPECT_TRUE(pdf.contains(expected)) << expected.toStdString();
  }
  // Step 1's row: its reading, its stored U and TUR beside it, its guard-band mark.
  const TestTable::Row& first = amps.rows[0];
  ASSERT_TRUE(first.u.has_value());
  const QString row = QStringLiteral("1\\s+%1\\s+%2\\s+%3\\s+%4\\s+%5")
                          .arg(first.text[TestTable::kSetting], first.text[TestTable::kDisplay], first.text[TestTable::kOutput],
                               ExpandedText(first.u->expanded), TurText(first.u->tur))
                          .replace(u'.', QStringLiteral("\\."));
  EXPECT_TRUE(pdf.contains(QRegularExpression(row))) << row.toStdString() << "\n" << pdf.toStdString();
}

// A station started on one day, a unit verified on another and printed on a third: its
// Test Date is the day its verification ended, on the page, in the records and on a reprint.
TEST(PrintedUnitTest, TheTestDateIsTheDayTheVerificationEndedOnThePageAndEveryReprint) {
  test::BenchStation unit(1, 311);
  ASSERT_TRUE(unit.station.Start());  // on 2026-03-07
  StationCore& core = test::StationPeer::Core(unit.station);
  unit.station.SetToday([] { return QDate(2026, 3, 9); });
  unit.Calibrate();
  unit.station.SetToday([] { return QDate(2026, 3, 10); });
  unit.station.OnHeaderEdited(HeaderFields::kClientModel, QStringLiteral("PSU-7"));
  const ReportData live = core.report_printer.LiveReport();
  EXPECT_EQ(live.test_date, QDate(2026, 3, 9));
  EXPECT_EQ(live.print_date, QDate(2026, 3, 10));
  unit.station.OnPrintClicked();
  ASSERT_EQ(unit.Reports().size(), 1) << unit.ui.messages.join(u" / ").toStdString();
  EXPECT_EQ(unit.Query("SELECT DateQA FROM SNs"), QStringList{"2026-03-09"});
  unit.station.OnMainClicked();  // "Fulfill"
  unit.station.OnBrowseToggled(true);
  unit.station.OnStoredUnitChosen(unit.bench.supply().Serial());
  EXPECT_EQ(core.StoredReport().test_date, QDate(2026, 3, 9));
}

// The frames of a whole unit, with or without its tables as found.
struct UnitRun {
  explicit UnitRun(bool as_found) : unit(1, 306) {
    unit.station.Start();
    // Fresh from production, its correction cells empty: off as received.
    unit.bench.supply().profile().volts_offset = 0.3;
    unit.bench.supply().profile().amps_offset = 0.05;
    unit.station.OnAsFoundToggled(as_found);
    unit.Calibrate();
  }
  int Count(const QByteArray& meter_line) const {
    return static_cast<int>(unit.bench.meter_lines().count(meter_line));
  }
  test::BenchStation unit;
};

TEST(PrintedUnitTest, AUnitOffAsReceivedFailsAsFoundPassesAsLeftAndBothAreStoredAndPrinted) {
  UnitRun run(/*as_found=*/true);
  test::BenchStation& unit = run.unit;
  StationCore& core = test::StationPeer::Core(unit.station);
  // The verdict is the as-left one.
  EXPECT_EQ(unit.ui.results, QList<bool>{true});
  EXPECT_TRUE(unit.station.wizard().unit_pass);
  EXPECT_EQ(unit.station.wizard().as_found_measured, (std::array<bool, 2>{true, true}));
  EXPECT_FALSE(core.as_found_voltage.pass());
  EXPECT_FALSE(core.as_found_current.pass());
  EXPECT_TRUE(unit.station.voltage_table().pass());
  EXPECT_EQ(core.as_found_voltage.Text(0, TestTable::kSetting), unit.station.voltage_table().Text(0, TestTable::kSetting));
  const QString summary = ReportPage::ReferenceLines(core.report_printer.LiveReport()).last();
  EXPECT_TRUE(summary.startsWith(u"As found: FAIL (")) << summary.toStdString();

  unit.station.OnHeaderEdited(HeaderFields::kClientModel, QStringLiteral("PSU-7"));
  unit.station.OnPrintClicked();
  ASSERT_EQ(unit.Reports().size(), 1) << unit.ui.messages.join(u" / ").toStdString();
  EXPECT_EQ(PdfPages(core.report_printer.last_pdf()), 4);  // each side with its page of U and TUR
  const QString serial = unit.bench.supply().Serial();
  EXPECT_EQ(unit.Query("SELECT Pass FROM SNs"), QStringList{"-1"});
  EXPECT_EQ(unit.Query("SELECT SN, VoltagePass, CurrentPass FROM AsFound"), QStringList{serial + "|0|0"});
  EXPECT_EQ(unit.Query("SELECT count(*) FROM AsFoundRows WHERE OV <> '' AND OC <> ''"), QStringList{"40"});

  // The reprint prints both pages and the same summary, from the records alone.
  unit.station.OnMainClicked();  // "Fulfill"
  unit.station.OnBrowseToggled(true);
  unit.station.OnStoredUnitChosen(serial);
  EXPECT_EQ(ReportPage::ReferenceLines(core.StoredReport()).last(), summary);
  EXPECT_FALSE(core.StoredReport().unit_pass == false);
  unit.station.OnHeaderEdited(HeaderFields::kTester, QStringLiteral("QA2"));
  unit.station.OnPrintClicked();
  ASSERT_EQ(unit.Reports().size(), 2) << unit.ui.messages.join(u" / ").toStdString();
  EXPECT_EQ(PdfPages(core.report_printer.last_pdf()), 4);
}

TEST(PrintedUnitTest, WithoutAsFoundAUnitAddsOnlyTheOneMemoryReadBeforeItsFirstWrite) {
  UnitRun without(/*as_found=*/false);
  UnitRun with(/*as_found=*/true);
  const QList<QByteArray>& frames = without.unit.bench.supply_frames();
  std::vector<qsizetype> whole_reads;
  for (qsizetype i = 0; i < frames.size(); ++i) {
    if (frames[i].startsWith("GEEP") && frames[i].size() == 6) whole_reads.push_back(i);
  }
  ASSERT_EQ(whole_reads.size(), 1u);
  qsizetype first_write = -1;
  for (qsizetype i = 0; i < frames.size() && first_write < 0; ++i) {
    if (frames[i].startsWith("SEEP")) first_write = i;
  }
  EXPECT_LT(whole_reads[0], first_write);
  // No meter procedure of its own: two verifications, against four with the tables as found.
  EXPECT_EQ(without.Count("*IDN?"), 2);
  EXPECT_EQ(with.Count("*IDN?"), 4);
  EXPECT_EQ(with.Count(":READ?") - without.Count(":READ?"), without.Count(":READ?"));  // each verification twice
  const QString summary =
      ReportPage::ReferenceLines(test::StationPeer::Core(without.unit.station).report_printer.LiveReport()).last();
  EXPECT_EQ(summary, u"As found: not measured");
  without.unit.station.OnHeaderEdited(HeaderFields::kClientModel, QStringLiteral("PSU-7"));
  without.unit.station.OnPrintClicked();
  ASSERT_EQ(without.unit.Reports().size(), 1);
  EXPECT_EQ(PdfPages(test::StationPeer::Core(without.unit.station).report_printer.last_pdf()), 2);
}

// The time of day set back an hour during a unit (or forward): its stage times and its
// time limits run on the station's own monotonic time, so the unit's records are those of
// a unit whose clock stood still.
TEST(PrintedUnitTest, AClockSetBackOrForwardDuringAUnitChangesNoStageTime) {
  QStringList times;
  for (int step : {0, -3600, 3600}) {
    test::BenchStation unit(1, 313);
    QDateTime wall(QDate(2026, 3, 7), QTime(9, 0));
    unit.station.SetClock([&wall] { return wall; });
    ASSERT_TRUE(unit.station.Start());
    unit.station.OnMainClicked();
    wall = wall.addSecs(step);  // between stage 1 and the voltage stage
    unit.station.OnMainClicked();
    unit.bench.SetShorted(true);
    unit.station.OnMainClicked();
    unit.station.OnHeaderEdited(HeaderFields::kClientModel, QStringLiteral("PSU-7"));
    unit.station.OnPrintClicked();
    ASSERT_EQ(unit.Reports().size(), 1) << unit.ui.messages.join(u" / ").toStdString();
    times << unit.Query("SELECT CTimeD, CTimeV, CTimeC, TTime, Pass FROM SNs").join(u',');
    // The report is numbered by the clock as it stands at the save.
    EXPECT_TRUE(unit.Query("SELECT ReportNumber FROM UnitReferences").value(0).endsWith(
        wall.toString(QStringLiteral("yyyyMMdd-HHmmss"))));
  }
  EXPECT_EQ(times[1], times[0]);
  EXPECT_EQ(times[2], times[0]);
}

// "Only read": the unit is read and verified, nothing is written into it, and its report
// says so, printed and reprinted.
TEST(PrintedUnitTest, OnlyReadSaysNoAdjustmentWasMade) {
  test::BenchStation unit(1, 312);
  ASSERT_TRUE(unit.station.Start());
  StationCore& core = test::StationPeer::Core(unit.station);
  unit.station.OnOnlyReadClicked(true);
  unit.Calibrate();
  ASSERT_TRUE(unit.station.wizard().visible[2]) << unit.ui.messages.join(u" / ").toStdString();
  EXPECT_TRUE(unit.bench.SupplyFrames("SEEP").isEmpty());
  EXPECT_EQ(ReportPage::ReferenceLines(core.report_printer.LiveReport()).last(), u"No adjustment made");
  unit.station.OnHeaderEdited(HeaderFields::kClientModel, QStringLiteral("PSU-7"));
  unit.station.OnPrintClicked();
  ASSERT_EQ(unit.Reports().size(), 1) << unit.ui.messages.join(u" / ").toStdString();
  EXPECT_TRUE(PdfText(core.report_printer.last_pdf()).contains(u"No adjustment made"));
  unit.station.OnMainClicked();  // "Fulfill"
  unit.station.OnBrowseToggled(true);
  unit.station.OnStoredUnitChosen(unit.bench.supply().Serial());
  EXPECT_EQ(ReportPage::ReferenceLines(core.StoredReport()).last(), u"No adjustment made");
}

}  // namespace
}  // namespace cal
