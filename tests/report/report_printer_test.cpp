#include "report/report_printer.h"

#include "report/pdf_canvas.h"

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <span>

#include "support/bench_station.h"
#include "support/recording_canvas.h"
#include "support/station_peer.h"

namespace cal {
namespace {

// A unit calibrated on the simulated bench, ready to print; the operator closes the result
// dialog without a button so the tests choose when to print.
class ReportPrinterTest : public ::testing::Test, public test::BenchStation {
 protected:
  ReportPrinterTest() : BenchStation(1, 900) {}
  void SetUp() override {
    ASSERT_TRUE(station.Start());
    serial = bench.supply().Serial();
  }
  // Output cells judged failed.
  static int Failed(const TestTable& table) {
    int n = 0;
    for (int spot = 0; spot < table.spots(); ++spot) n += table.Verdict(spot, TestTable::kOutput) == TestTable::kFail;
    return n;
  }

  QString serial;
};

TEST_F(ReportPrinterTest, ChecksComeFirstAndStopEverything) {
  const struct {
    std::vector<int> empty;
    int spots_index;
    const char* message;
    int focus;
  } cases[] = {
      {{HeaderFields::kEquipment, HeaderFields::kTester}, 3, "Please enter Equipment !", HeaderFields::kEquipment},
      {{HeaderFields::kTester, HeaderFields::kClientModel}, 3, "Please enter Tested By !", HeaderFields::kTester},
      // (an emptied serial number looks its client model up, so it goes first)
      {{HeaderFields::kSerial, HeaderFields::kClientModel}, 3, "Please enter Client Model !", HeaderFields::kClientModel},
      {{HeaderFields::kSerial}, 3, "Please enter SN !", HeaderFields::kSerial},
      // (the live unit's readings cannot be re-spotted: it is verified again)
      {{}, 2, "This unit was verified with 20 test spots and its report needs 40: verify it again with Test "
              "Spots = 40 (\"Back  <\" to before its first stage).", -1},
  };
  for (const auto& c : cases) {
    station.OnSpotsChosen(c.spots_index);
    for (int field : c.empty) station.OnHeaderEdited(field, QString());
    ui.messages.clear();
    ui.focused.clear();
    EXPECT_FALSE(test::StationPeer::Core(station).PrintReport());
    EXPECT_EQ(ui.messages, QStringList{QLatin1String(c.message)});
    if (c.focus >= 0) {
      EXPECT_EQ(ui.focused, QStringList{HeaderFields::ObjectName(c.focus)});
    }
    station.OnHeaderEdited(HeaderFields::kEquipment, QStringLiteral("DMM"));
    station.OnHeaderEdited(HeaderFields::kTester, QStringLiteral("T1"));
    station.OnHeaderEdited(HeaderFields::kClientModel, QStringLiteral("C1"));
    station.OnHeaderEdited(HeaderFields::kSerial, serial);
  }
  EXPECT_TRUE(Query("SELECT * FROM SNs").isEmpty());
  EXPECT_TRUE(Reports().isEmpty());
  EXPECT_EQ(ui.busy_depth, 0);
}

TEST_F(ReportPrinterTest, SavesTheUnitAndKeepsEveryPrintAsAPdf) {
  Calibrate();
  ui.messages.clear();
  station.OnHeaderEdited(HeaderFields::kTester, QStringLiteral("P31"));
  ASSERT_TRUE(test::StationPeer::Core(station).PrintReport());
  const QString today = QStringLiteral("2026-03-07");
  const QByteArray where = "WHERE SN = '" + serial.toLatin1() + "'";
  // Stage 1 made the row and stage 3's unit record saved it again; the print is its third
  // save, by a tester of its own.
  EXPECT_EQ(Query("SELECT TTime, TestByP31, TestByQA, Pass, DateQA FROM SNs " + where),
            QStringList{QStringLiteral("3|K512-301|P31|-1|") + today});
  EXPECT_EQ(Query("SELECT count(*) FROM REPORT " + where), QStringList{"40"});
  EXPECT_EQ(Query("SELECT Step, SV FROM REPORT " + where + " AND Step = '40'"), QStringList{"40|40.0"});
  ASSERT_EQ(ui.messages.size(), 1);  // no printer here: the operator is told where the PDF is
  EXPECT_TRUE(ui.messages[0].contains(test::StationPeer::Core(station).report_printer.last_pdf()));

  station.OnHeaderEdited(HeaderFields::kTester, QStringLiteral("QA7"));
  ASSERT_TRUE(test::StationPeer::Core(station).PrintReport());
  EXPECT_EQ(Query("SELECT TTime, TestByP31, TestByQA FROM SNs " + where), QStringList{"4|K512-301|QA7"});
  EXPECT_EQ(Query("SELECT count(*) FROM REPORT " + where), QStringList{"40"});  // replaced
  EXPECT_EQ(Reports().size(), 2);  // a reprint never overwrites
}

// A disk that takes only the first 16 KB of a file, as a full one does.
class FullDisk : public QSaveFile {
 public:
  using QSaveFile::QSaveFile;

 protected:
  qint64 writeData(const char* data, qint64 len) override {
    const qint64 room = std::max<qint64>(0, 16 * 1024 - written_);
    const qint64 n = QSaveFile::writeData(data, std::min(len, room));
    written_ += std::max<qint64>(n, 0);
    return n;
  }

 private:
  qint64 written_ = 0;
};

TEST_F(ReportPrinterTest, AFullDiskKeepsNoReportAndSaysTheRecordsAreSaved) {
  Calibrate();
  test::StationPeer::Core(station).report_printer.set_pdf_file(
      [](const QString& path) { return std::make_unique<FullDisk>(path); });
  ui.messages.clear();
  EXPECT_FALSE(test::StationPeer::Core(station).PrintReport());
  ASSERT_EQ(ui.messages.size(), 1);
  EXPECT_TRUE(ui.messages[0].contains(u"could not be kept")) << ui.messages[0].toStdString();
  EXPECT_TRUE(ui.messages[0].contains(u"records are saved")) << ui.messages[0].toStdString();
  EXPECT_TRUE(Reports().isEmpty());  // neither a cut report nor its temporary file
  EXPECT_EQ(Query("SELECT count(*) FROM REPORT WHERE SN = '" + serial.toLatin1() + "'"), QStringList{"40"});
}

TEST_F(ReportPrinterTest, FirstPrintOfANewUnitAndEmptyCells) {
  // A new unit without a serial number, printed straight from the header: no unit record
  // yet, no measurements.
  for (auto& row : std::span(bench.supply().eeprom()).subspan(156)) row.fill(0);
  station.OnReadSerialClicked();
  station.OnHeaderEdited(HeaderFields::kSerial, QStringLiteral("NEW'1"));
  ASSERT_TRUE(test::StationPeer::Core(station).PrintReport());
  const QString today = QStringLiteral("2026-03-07");
  EXPECT_EQ(Query("SELECT TTime, DateP31, DateQA, TestByQA, Pass FROM SNs WHERE SN = 'NEW''1'"),
            QStringList{QStringLiteral("1|%1|%1|NULL|0").arg(today)});
  EXPECT_EQ(Query("SELECT count(*) FROM REPORT WHERE OV IS NULL AND DV IS NULL AND SV IS NOT NULL"),
            QStringList{"40"});
}

TEST_F(ReportPrinterTest, APrintWithoutSavingStoresNothing) {
  ReportPrinter& printer = test::StationPeer::Core(station).report_printer;
  ASSERT_TRUE(printer.Print(printer.LiveReport(), /*save=*/false));
  EXPECT_TRUE(Query("SELECT * FROM SNs").isEmpty());
  EXPECT_EQ(Reports().size(), 1);
}

// What the paper printer got, kept when its document ends.
class PaperCopy : public test::RecordingCanvas {
 public:
  explicit PaperCopy(QStringList& printed) : printed_(printed) {}
  ~PaperCopy() override {
    for (const DrawnText& t : texts) printed_ << t.text;
  }

 private:
  QStringList& printed_;
};

// A training station drives its virtual bench as the operator's hands would, never reaches a
// line's server, and marks its window, its pages and its PDFs.
TEST(TrainingStation, RunsAUnitToPassOnItsOwnBenchAndMarksItsReports) {
  test::BenchStation b(0, 47);
  b.WriteIni("CentralDB = host=/nonexistent/socket dbname=line\n");  // copied from a line station
  QStringList bench_told, paper;
  b.station.SetTrainingBench([&](const QString& command) {
    bench_told << command;
    if (command == u"open" || command == u"short") b.bench.SetShorted(command == u"short");
  });
  b.station.SetPrinterFactory([&paper] { return std::make_unique<PaperCopy>(paper); });
  b.ui.dialog_choice = DialogChoice::kPrint;
  ASSERT_TRUE(b.station.Start());
  EXPECT_TRUE(b.station.WindowTitle().startsWith(u"TRAINING - ")) << b.station.WindowTitle().toStdString();
  EXPECT_FALSE(b.station.state().central_configured);
  for (int stage = 0; stage < 3; ++stage) b.station.OnMainClicked();  // nobody touches the terminals
  EXPECT_EQ(bench_told, (QStringList{"open", "short"}));
  EXPECT_TRUE(b.station.wizard().unit_pass) << b.ui.messages.join(u" / ").toStdString();
  const QStringList reports = b.Reports();
  ASSERT_EQ(reports.size(), 1);
  EXPECT_TRUE(reports[0].endsWith(u"-TRAINING.pdf")) << reports[0].toStdString();
  EXPECT_TRUE(paper.contains(u"TRAINING"));
  // "Fulfill" puts the next unit on the bench.
  b.station.OnMainClicked();
  EXPECT_EQ(bench_told.last(), u"unit");
}

TEST_F(ReportPrinterTest, AFailedSaveChangesNothingAndKeepsThePdfNamedNotRecorded) {
  QStringList paper;
  station.SetPrinterFactory([&paper] { return std::make_unique<PaperCopy>(paper); });
  Calibrate();
  ASSERT_TRUE(test::StationPeer::Core(station).PrintReport());
  EXPECT_FALSE(paper.isEmpty());
  EXPECT_FALSE(paper.contains(u"NOT RECORDED"));
  paper.clear();
  const QByteArray where = "WHERE SN = '" + serial.toLatin1() + "'";
  const QStringList before = Query("SELECT TTime, TestByQA FROM SNs " + where);
  const QStringList rows_before = Query("SELECT OV FROM REPORT " + where);
  // A value the schema refuses, in the last of the report's rows.
  station.OnHeaderEdited(HeaderFields::kTester, QStringLiteral("QA"));
  station.voltage_table().VerifyRow(39, 123456.0f, 20.0f, {-0.1f, 0.2f});
  ui.messages.clear();
  EXPECT_FALSE(test::StationPeer::Core(station).PrintReport());  // never shown as a success
  EXPECT_EQ(Query("SELECT TTime, TestByQA FROM SNs " + where), before);
  EXPECT_EQ(Query("SELECT OV FROM REPORT " + where), rows_before);
  // The page is kept all the same, under a name that says its records are missing.
  const QStringList reports = Reports();
  ASSERT_EQ(reports.size(), 2);
  const QString& kept = test::StationPeer::Core(station).report_printer.last_pdf();
  EXPECT_TRUE(kept.endsWith(u"-not-recorded.pdf")) << kept.toStdString();
  EXPECT_EQ(reports.filter(u"-not-recorded").size(), 1);
  EXPECT_TRUE(paper.contains(u"NOT RECORDED"));  // the paper copy says so too
  ASSERT_EQ(ui.messages.size(), 1);
  for (const QString& part : {QStringLiteral("could not be saved"), QStringLiteral("CHECK constraint failed"), kept}) {
    EXPECT_TRUE(ui.messages[0].contains(part)) << part.toStdString() << " in " << ui.messages[0].toStdString();
  }
}

TEST_F(ReportPrinterTest, APrintRetriedAfterALostPdfSavesTheUnitOnce) {
  Calibrate();
  ReportPrinter& printer = test::StationPeer::Core(station).report_printer;
  const QByteArray where = "WHERE SN = '" + serial.toLatin1() + "'";
  printer.set_pdf_file([](const QString& path) { return std::make_unique<FullDisk>(path); });
  EXPECT_FALSE(test::StationPeer::Core(station).PrintReport());
  EXPECT_EQ(Query("SELECT TTime FROM SNs " + where), QStringList{"3"});
  // Room on the disk again: the retry keeps the PDF and saves nothing more.
  printer.set_pdf_file([](const QString& path) { return std::make_unique<QSaveFile>(path); });
  ui.messages.clear();
  ASSERT_TRUE(test::StationPeer::Core(station).PrintReport());
  EXPECT_EQ(Query("SELECT TTime FROM SNs " + where), QStringList{"3"});
  EXPECT_EQ(Reports().size(), 1);
  EXPECT_TRUE(Reports()[0].endsWith(u".pdf") && !Reports()[0].contains(u"not-recorded"));
  // A print after the kept one is a reprint: saved again, as always.
  ASSERT_TRUE(test::StationPeer::Core(station).PrintReport());
  EXPECT_EQ(Query("SELECT TTime FROM SNs " + where), QStringList{"4"});
  // So is a retry whose report changed meanwhile (another tester).
  printer.set_pdf_file([](const QString& path) { return std::make_unique<FullDisk>(path); });
  EXPECT_FALSE(test::StationPeer::Core(station).PrintReport());
  printer.set_pdf_file([](const QString& path) { return std::make_unique<QSaveFile>(path); });
  station.OnHeaderEdited(HeaderFields::kTester, QStringLiteral("QA9"));
  ASSERT_TRUE(test::StationPeer::Core(station).PrintReport());
  EXPECT_EQ(Query("SELECT TTime, TestByQA FROM SNs " + where), QStringList{"6|QA9"});
}

// The printed page, read back from the PDF.
TEST_F(ReportPrinterTest, ThePdfCarriesThePage) {
  Calibrate();
  ASSERT_TRUE(test::StationPeer::Core(station).PrintReport());
  QProcess text;
  text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), test::StationPeer::Core(station).report_printer.last_pdf(), QStringLiteral("-")});
  ASSERT_TRUE(text.waitForFinished(30000));
  const QString page = QString::fromUtf8(text.readAllStandardOutput());
  for (const QString& expected :
       {QStringLiteral("CALIBRATION REPORT"), QStringLiteral("Serial No. : ") + serial,
        QStringLiteral("PASS"), QStringLiteral("QFRM17-B"), QStringLiteral("Output voltage accuracy"),
        QStringLiteral("Limiting Values")}) {
    EXPECT_TRUE(page.contains(expected)) << expected.toStdString() << "\n" << page.toStdString();
  }
  QProcess info;
  info.start(QStringLiteral("pdfinfo"), {test::StationPeer::Core(station).report_printer.last_pdf()});
  ASSERT_TRUE(info.waitForFinished(30000));
  EXPECT_TRUE(QString::fromUtf8(info.readAllStandardOutput())
                  .contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n"))));
}

TEST_F(ReportPrinterTest, AnOverloadedMeterFailsTheUnitAndItStillPrints) {
  bench.meter().faults().out_of_range = true;  // every reading "+9.90000000E+37"
  ui.dialog_choice = DialogChoice::kPrint;
  Calibrate();
  for (const TestTable* table : {&station.voltage_table(), &station.current_table()}) {
    EXPECT_EQ(table->Text(0, TestTable::kOutput), u"OVLD");
    EXPECT_EQ(Failed(*table), 40);
  }
  EXPECT_EQ(ui.results, QList<bool>{false});  // the result dialog came, with FAIL
  EXPECT_EQ(Query("SELECT count(*) FROM REPORT WHERE SN = '" + serial.toLatin1() + "' AND OV = 'OVLD' AND OC = 'OVLD'"),
            QStringList{"40"});
  EXPECT_EQ(Reports().size(), 1);
}

TEST_F(ReportPrinterTest, OneSerialNumberForTheUnitItsTimesAndItsReport) {
  station.OnHeaderEdited(HeaderFields::kClientModel, QStringLiteral("C-7"));
  station.OnHeaderEdited(HeaderFields::kSerial, QStringLiteral("AB CD"));
  station.OnHeaderEdited(HeaderFields::kClientModel, QStringLiteral("C-7"));
  ui.dialog_choice = DialogChoice::kPrint;
  station.OnMainClicked();
  EXPECT_EQ(station.header().text(HeaderFields::kSerial), u"ABCD");  // as the unit carries it
  // Another number typed once the unit carries its own changes nothing of its records.
  station.OnHeaderEdited(HeaderFields::kSerial, QStringLiteral("OTHER1"));
  station.OnHeaderEdited(HeaderFields::kClientModel, QStringLiteral("C-7"));  // looked up afresh
  station.OnMainClicked();
  bench.SetShorted(true);
  station.OnMainClicked();
  EXPECT_EQ(Query("SELECT SN, ModelClt, CTimeD > 0, CTimeV > 0, CTimeC > 0 FROM SNs"),
            QStringList{"ABCD|C-7|1|1|1"});
  EXPECT_EQ(Query("SELECT DISTINCT SN FROM REPORT"), QStringList{"ABCD"});
}

// With the report's own font (7-pt DejaVu Sans) every line of the foot block fits the page at
// its longest: only a long Equipment text, last on its line, is ever cut.
TEST(ReportFootBlock, EveryLineFitsThePageInTheReportsFont) {
  ReportData data;
  data.rated_voltage = 60.0f;
  data.ambient = QStringLiteral("31.5");
  data.equipment = QStringLiteral("HP-34401A");
  TestTable volts(TestTable::Kind::kVoltage);
  TestTable amps(TestTable::Kind::kCurrent);
  volts.ShowStored({{"1", "1.0", "1.00", "1.00"}, {"40", "60.0", "60.00", "60.00"}}, {-0.1f, 0.2f});
  amps.ShowStored({{"1", "0.08", "0.080", "0.080"}, {"40", "3.30", "3.300", "3.300"}}, {-0.01f, 0.02f});
  data.volts = volts.rows();
  data.amps = amps.rows();
  ReferenceRecord r;
  r.meter = {QStringLiteral("HEWLETT-PACKARD"), QStringLiteral("34401A"), {}, QStringLiteral("11-5-2")};
  r.meter_serial = QStringLiteral("MY41012345");
  r.meter_cal_due = QDate(2027, 12, 31);
  r.shunt_uncertainty = 0.025;
  r.shunt_id = QStringLiteral("SH-0007-B");
  r.shunt_cal_due = QDate(2027, 12, 31);
  data.references = r;
  data.as_found = AsFoundData{data.volts, data.amps, false, false,
                              {QStringLiteral("serial number written, basic data not all written; correction tables as "
                                              "received"),
                               QStringLiteral("serial number and basic data written; voltage correction table adjusted, "
                                              "current as received")}};
  PdfCanvas pdf;
  ASSERT_TRUE(pdf.ok());
  pdf.SetFont(7, false);
  const double width = PdfCanvas::kPrintableWidth - 20;
  for (bool guarded : {false, true}) {
    r.guarded = guarded;
    r.shunt_uncertainty = guarded ? std::nullopt : std::optional(0.025);
    data.references = r;
    for (auto side : {ReportPage::Side::kAsLeft, ReportPage::Side::kAsFound}) {
      for (const QString& line : ReportPage::FootLines(pdf, data, side, width)) {
        EXPECT_LE(pdf.TextWidth(line), width) << line.toStdString();
      }
    }
  }
  EXPECT_TRUE(pdf.EndDocument());
}

}  // namespace
}  // namespace cal
