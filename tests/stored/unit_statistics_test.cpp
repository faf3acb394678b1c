#include "stored/unit_statistics.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/raw_records_file.h"
#include "records/records.h"

namespace cal {
namespace {

using Row = RecordsQueries::StatisticsRow;

TEST(UnitStatisticsTest, TheSummaryLine) {
  auto row = [](std::optional<double> minutes, bool pass) { return Row{QStringLiteral("S"), {}, {}, minutes, pass, 1}; };
  const struct {
    std::vector<Row> rows;
    const char* summary;
  } cases[] = {
      {{}, "Consume: Average=0 Max=0 Min=0 (Minute)  Pass:0%"},
      {{row(5.0, true), row(3.0, false), row(4.0, true)}, "Consume: Average=4.0 Max=5 Min=3 (Minute)  Pass:67%"},
      // The smallest time does not depend on the order, and a unit without times is no minimum
      // (it counts as 0 in the average).
      {{row(3.0, true), row(std::nullopt, true), row(5.0, true)}, "Consume: Average=2.7 Max=5 Min=3 (Minute)  Pass:100%"},
      {{row(5.0, false), row(0.0, false), row(3.0, false)}, "Consume: Average=2.7 Max=5 Min=0 (Minute)  Pass:0%"},
      {{row(std::nullopt, false)}, "Consume: Average=0.0 Max=0 Min=0 (Minute)  Pass:0%"},
      {{row(12.54, true), row(2.0, true)}, "Consume: Average=7.3 Max=12.5 Min=2 (Minute)  Pass:100%"},
  };
  for (const auto& c : cases) EXPECT_EQ(UnitStatistics::Summary(c.rows), QLatin1String(c.summary));
  // A unit without stage times shows an empty cell.
  EXPECT_EQ(StatisticsModel::Text(row(std::nullopt, false), StatisticsModel::kConsumed), u"");
  EXPECT_EQ(StatisticsModel::Text(row(3.04, false), StatisticsModel::kConsumed), u"3.0");
}

TEST(UnitStatisticsTest, DatesAsTheBoxesTakeThem) {
  EXPECT_EQ(UnitStatistics::ReadDate(QStringLiteral("2026/12/12")), QDate(2026, 12, 12));
  EXPECT_EQ(UnitStatistics::ReadDate(QStringLiteral("2026/3/7")), QDate(2026, 3, 7));
  EXPECT_EQ(UnitStatistics::ReadDate(QStringLiteral(" 2026-12-12 ")), QDate(2026, 12, 12));
  for (const char* text : {"", "12/12/2026", "2026/13/01", "yesterday"}) {
    EXPECT_FALSE(UnitStatistics::ReadDate(QLatin1String(text)).has_value()) << text;
  }
}

// Units stored on three days, two client models and two testers.
class UnitStatisticsOnRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db.OpenOrCreate(QDir(folder.path()).filePath(QStringLiteral("Calibration.dt"))));
    Save("A-1", "PSU-1", "O'Hara, \"QA\"", QDate(2026, 3, 1), true, true);
    Save("A-2", "PSU-2", "QA2", QDate(2026, 3, 2), false);
    Save("A-3", "PSU-2", "QA1", QDate(2026, 3, 3), true);
    // A-2 printed again on a later day, now passing: it stays under its first date.
    Save("A-2", "PSU-2", "QA2", QDate(2026, 3, 9), true, false);  // it failed as found
  }
  void Save(const char* serial, const char* model, const char* tester, QDate date, bool pass,
            std::optional<bool> as_found = {}) {
    const UnitRecords::UnitRow unit{QLatin1String(serial), QLatin1String(model), QStringLiteral("40"), QStringLiteral("5"),
                                  QStringLiteral("DMM"), QStringLiteral("23"), QString::fromUtf8(tester), date};
    RecordsQueries::ReportExtras extras;
    if (as_found) extras.as_found = RecordsQueries::AsFoundReport{as_found, std::nullopt, {}, {}};
    ASSERT_TRUE(db.units.SaveUnitReport(unit, pass, {{QStringLiteral("1"), QStringLiteral("1.0"), {}, {}, {}, {}, {}}}, extras))
        << db.file.error().toStdString();
  }
  QStringList Serials() {
    QStringList serials;
    for (const Row& row : statistics.model().rows()) serials << row.serial;
    return serials;
  }

  QTemporaryDir folder;
  Records db;
  QStringList told;
  UnitStatistics statistics{db.queries, [] { return QDate(2026, 3, 2); }, [this](const QString& text) { told << text; }};
};

TEST_F(UnitStatisticsOnRecordsTest, FiltersDatesAndTheSummary) {
  statistics.Show(true);
  // Showing the panel: "(All)" and today in both boxes.
  EXPECT_EQ(statistics.models(), (QStringList{"(All)", "PSU-1", "PSU-2"}));
  EXPECT_EQ(statistics.testers(), (QStringList{"(All)", "O'Hara, \"QA\"", "QA1", "QA2"}));
  EXPECT_EQ(statistics.date_texts(), (std::array<QString, 2>{"2026/03/02", "2026/03/02"}));
  EXPECT_EQ(Serials(), QStringList{"A-2"});
  EXPECT_EQ(statistics.model().rows()[0].pass, true);  // the latest result
  EXPECT_EQ(statistics.model().rows()[0].times, 2);

  statistics.SetDateText(0, QStringLiteral("2026-03-01"));
  statistics.SetDateText(1, QStringLiteral("2026/3/3"));
  ASSERT_TRUE(statistics.Run());
  EXPECT_EQ(statistics.date_texts(), (std::array<QString, 2>{"2026/03/01", "2026/03/03"}));
  EXPECT_EQ(Serials(), (QStringList{"A-1", "A-2", "A-3"}));
  EXPECT_EQ(statistics.summary(), u"Consume: Average=0.0 Max=0 Min=0 (Minute)  Pass:100%");
  statistics.ChooseModel(2);  // PSU-2
  statistics.ChooseTester(2);  // QA1
  ASSERT_TRUE(statistics.Run());
  EXPECT_EQ(Serials(), QStringList{"A-3"});
  statistics.ChooseModel(0);
  statistics.ChooseTester(1);  // the name with a comma, a quote and an apostrophe is data
  ASSERT_TRUE(statistics.Run());
  EXPECT_EQ(Serials(), QStringList{"A-1"});

  // A box without a date is named; the list, the summary and the boxes stay.
  const QString summary = statistics.summary();
  statistics.SetDateText(1, QStringLiteral("2026/02/30"));
  EXPECT_FALSE(statistics.Run());
  ASSERT_EQ(told.size(), 1);
  EXPECT_TRUE(told[0].contains(u"last date \"2026/02/30\"")) << told[0].toStdString();
  EXPECT_EQ(Serials(), QStringList{"A-1"});
  EXPECT_EQ(statistics.summary(), summary);
  EXPECT_EQ(statistics.date_texts()[0], u"2026/03/01");

  // Each showing starts again from "(All)" and today.
  statistics.Show(true);
  EXPECT_EQ(statistics.model_choice(), 0);
  EXPECT_EQ(Serials(), QStringList{"A-2"});
}

TEST_F(UnitStatisticsOnRecordsTest, TheCsvReadsBackExactly) {
  statistics.Show(true);
  statistics.SetDateText(0, QStringLiteral("2026/03/01"));
  ASSERT_TRUE(statistics.Run());
  const QString path = QDir(folder.path()).filePath(QStringLiteral("list.csv"));
  ASSERT_TRUE(statistics.ExportCsv(path));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString csv = QString::fromUtf8(file.readAll());
  // RFC 4180: fields split at commas outside quotes, "" inside quotes is one quote.
  std::vector<QStringList> records(1);
  QString field;
  bool quoted = false;
  for (qsizetype i = 0; i < csv.size(); ++i) {
    const QChar c = csv[i];
    if (quoted) {
      if (c == u'"' && i + 1 < csv.size() && csv[i + 1] == u'"') {
        field += u'"';
        ++i;
      } else if (c == u'"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == u'"') {
      quoted = true;
    } else if (c == u',') {
      records.back() << field;
      field.clear();
    } else if (c == u'\r' && i + 1 < csv.size() && csv[i + 1] == u'\n') {
      records.back() << field;
      field.clear();
      records.emplace_back();
      ++i;
    } else {
      field += c;
    }
  }
  records.pop_back();  // after the last line break
  ASSERT_EQ(records.size(), 4u);  // headings, two units, the summary
  EXPECT_EQ(records[0], (QStringList{"SN", "Date", "Test By", "Consume(m)", "Pass", "Times", "As found"}));
  EXPECT_EQ(records[1], (QStringList{"A-1", "2026/03/01", QString::fromUtf8("O'Hara, \"QA\""), "", "Yes", "1", "Pass"}));
  EXPECT_EQ(records[2].value(6), u"Fail");  // A-2 as found, its result as left "Yes"
  EXPECT_EQ(records[3], QStringList{statistics.summary()});

  // A file that cannot be written is told, and nothing is left behind.
  told.clear();
  EXPECT_FALSE(statistics.ExportCsv(QDir(folder.path()).filePath(QStringLiteral("missing/list.csv"))));
  EXPECT_EQ(told.size(), 1);
}

TEST_F(UnitStatisticsOnRecordsTest, TypedTextsASpreadsheetWouldRunAsFormulasStartWithAnApostrophe) {
  statistics.set_source(db.queries, /*all_stations=*/true);
  const struct {
    const char* text;  // the serial number, the tester and the station alike
    const char* field;
  } cases[] = {
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1+1", "'+1+1"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tTAB", "'\tTAB"},
      {"A=1", "A=1"},
      {"O'Hara", "O'Hara"},
  };
  for (const auto& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    // A negative time is a number, and stays one.
    statistics.model().SetRows({Row{text, QDate(2026, 3, 1), text, -1.5, true, 2, text}});
    const QStringList lines = QString::fromUtf8(statistics.Csv()).split(QStringLiteral("\r\n"));
    ASSERT_GE(lines.size(), 2);
    const QString field = QString::fromUtf8(c.field);
    EXPECT_EQ(lines[1], QStringList({field, "2026/03/01", field, "-1.5", "Yes", "2", field, ""}).join(u',')) << c.text;
  }
}

}  // namespace
}  // namespace cal
