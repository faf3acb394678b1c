/*
 * Checks the ReportHistory table kept beside each unit's own rows. Every SaveUnitReport adds a row
 * with the meter and shunt used, and a save that fails leaves no history row. VerifiedWith recalls
 * saves by meter serial or shunt id within an inclusive day range, with or without indexes. A file
 * without the table is seeded once from its units' kept references. ReferenceRecall turns the
 * recall into checked input, shown rows and a CSV file. The fixture saves through a settable
 * clock, so each row's SavedAt is known exactly.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "records/records.h"
#include "stored/reference_recall.h"
#include "support/records_folder.h"

namespace cal {
namespace {

using test::RecordsFolderTest;
using RawDb = test::RawRecordsFile;
using Reference = FileQueries::Reference;

// The report number is built from the meter serial, so "MA-1" gives "ST1/MA-1". That makes each
// history row show which meter its save used.
RecordsQueries::ReportExtras With(const char* meter, const char* shunt, QDate meter_due) {
  ReferenceRecord r;
  r.meter.maker = QStringLiteral("Keysight");
  r.meter.model = QStringLiteral("34461A");
  r.meter_serial = QLatin1String(meter);
  r.meter_cal_due = meter_due;
  r.shunt_id = QLatin1String(shunt);
  r.shunt_cal_due = QDate(2027, 1, 31);
  r.guarded = true;
  r.report_number = QStringLiteral("ST1/%1").arg(QLatin1String(meter));
  RecordsQueries::ReportExtras extras{r, RecordsQueries::AsFoundReport{true, false, {}, {}}};
  return extras;
}

// U-1 verified with meter MA-1 on 2 March and again with MB-2 on 9 March, U-2 with MA-1 on
// 5 March; all with shunt SH-7.
class ReportHistoryTest : public RecordsFolderTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db.OpenOrCreate(Path()));
    // The clock returns the fixture's now, which Save sets just before each save, so SavedAt
    // equals the time passed in.
    db.units.set_clock([this] { return now; });
    Save("U-1", "Ann", QDateTime(QDate(2026, 3, 2), QTime(9, 15)), With("MA-1", "SH-7", QDate(2026, 6, 1)));
    Save("U-2", "Bob", QDateTime(QDate(2026, 3, 5), QTime(23, 59)), With("MA-1", "SH-7", QDate(2026, 6, 1)));
    // U-1 is saved a second time with another meter: its unit rows keep only this save, while the
    // history keeps both.
    Save("U-1", "Cy", QDateTime(QDate(2026, 3, 9), QTime(0, 0)), With("MB-2", "SH-7", QDate(2026, 9, 1)));
  }
  void Save(const char* serial, const char* tester, const QDateTime& at, const RecordsQueries::ReportExtras& extras) {
    now = at;
    const UnitRecords::UnitRow unit{QLatin1String(serial), QStringLiteral("PSX-40"), QStringLiteral("40"), QStringLiteral("5"),
                                    {}, {}, QLatin1String(tester), at.date()};
    // One report row, step "1", is enough for a save to succeed.
    ASSERT_TRUE(db.units.SaveUnitReport(unit, true, {{QStringLiteral("1"), {}, {}, {}, {}, {}, {}}}, extras))
        << db.file.error().toStdString();
  }
  QStringList History() {
    RawDb raw(Path());
    // RawRecordsFile::Rows gives one '|'-joined string per row. substr(…, 1, 16) cuts SavedAt to
    // the minute, as in "2026-03-02T09:15".
    return raw.Rows("SELECT SN, substr(SavedAt, 1, 16), TestDate, Pass, AsFoundPass, TestedBy, ModelClt, MaxV, MaxC, "
                    "MeterMaker, MeterModel, MeterSerial, MeterCalDue, ShuntId, ShuntCalDue, DecisionRule, "
                    "ReportNumber, Migrated FROM ReportHistory ORDER BY Id");
  }

  Records db;
  QDateTime now;
};

TEST_F(ReportHistoryTest, EverySaveIsKeptWholeWithItsReferences) {
  // The unit's own rows keep its last save only; the history keeps each one.
  EXPECT_EQ(History(),
            QStringList({"U-1|2026-03-02T09:15|2026-03-02|-1|0|Ann|PSX-40|40|5|Keysight|34461A|MA-1|2026-06-01|SH-7|"
                         "2027-01-31|guarded|ST1/MA-1|0",
                         "U-2|2026-03-05T23:59|2026-03-05|-1|0|Bob|PSX-40|40|5|Keysight|34461A|MA-1|2026-06-01|SH-7|"
                         "2027-01-31|guarded|ST1/MA-1|0",
                         "U-1|2026-03-09T00:00|2026-03-02|-1|0|Cy|PSX-40|40|5|Keysight|34461A|MB-2|2026-09-01|SH-7|"
                         "2027-01-31|guarded|ST1/MB-2|0"}));
  // UnitReferences keeps one row per unit, so U-1's two saves count once: 2 rows, not 3.
  EXPECT_EQ(RawDb(Path()).Column("SELECT count(*) FROM UnitReferences"), u"2");
  // A save that fails after its history row was written leaves neither.
  ASSERT_EQ(RawDb(Path()).Column("CREATE TRIGGER refuse BEFORE INSERT ON StationMemory BEGIN SELECT RAISE(ABORT, "
                                 "'refused'); END"),
            QString());
  now = QDateTime(QDate(2026, 3, 10), QTime(8, 0));
  EXPECT_FALSE(db.units.SaveUnitReport({QStringLiteral("U-3"), {}, {}, {}, {}, {}, QStringLiteral("Di"), now.date()}, true,
                                       {}, With("MA-1", "SH-7", {})));
  // The failed save's history row is rolled back with the rest: still 3 rows, and no SNs row for
  // U-3.
  EXPECT_EQ(History().size(), 3);
  EXPECT_EQ(RawDb(Path()).Column("SELECT count(*) FROM SNs WHERE SN = 'U-3'"), u"0");
}

TEST_F(ReportHistoryTest, ARecallFindsEachSaveUnderItsReferenceWithinTheDays) {
  const struct {
    const char* name;
    FileQueries::ReferenceFilter filter;
    QStringList found;  // serial and save day, newest first
  } cases[] = {
      {"a meter, every day", {Reference::kMeter, QStringLiteral("MA-1"), {}, {}}, {"U-2 2026-03-05", "U-1 2026-03-02"}},
      {"the other meter, in small letters", {Reference::kMeter, QStringLiteral(" mb-2 "), {}, {}}, {"U-1 2026-03-09"}},
      {"the shunt", {Reference::kShunt, QStringLiteral("SH-7"), {}, {}}, {"U-1 2026-03-09", "U-2 2026-03-05", "U-1 2026-03-02"}},
      {"both ends inclusive",
       {Reference::kShunt, QStringLiteral("SH-7"), QDate(2026, 3, 5), QDate(2026, 3, 9)},
       {"U-1 2026-03-09", "U-2 2026-03-05"}},
      {"one day", {Reference::kMeter, QStringLiteral("MA-1"), QDate(2026, 3, 5), QDate(2026, 3, 5)}, {"U-2 2026-03-05"}},
      {"before the first save", {Reference::kMeter, QStringLiteral("MA-1"), QDate(2026, 1, 1), QDate(2026, 3, 1)}, {}},
      {"a meter serial is no shunt id", {Reference::kShunt, QStringLiteral("MA-1"), {}, {}}, {}},
      {"no such meter", {Reference::kMeter, QStringLiteral("' OR '1'='1"), {}, {}}, {}},
  };
  // Every case runs twice, the second time after DropIndexes, so the results must not depend on
  // the indexes; once dropped, they stay dropped.
  for (const bool indexed : {true, false}) {
    SCOPED_TRACE(indexed ? "with the indexes" : "without indexes");
    if (!indexed) DropIndexes();
    for (const auto& c : cases) {
      const auto uses = db.queries.VerifiedWith(c.filter);
      ASSERT_TRUE(uses.has_value()) << c.name << ": " << db.file.error().toStdString();
      QStringList found;
      // The first ten characters of saved_at are the save's day, as in "2026-03-05".
      for (const auto& u : *uses) found << u.serial + u' ' + u.saved_at.left(10);
      EXPECT_EQ(found, c.found) << c.name;
    }
  }
  // U-2's single save on 5 March is read back field by field, including both due dates and the
  // as-found result.
  const auto u2 = db.queries.VerifiedWith({Reference::kMeter, QStringLiteral("MA-1"), QDate(2026, 3, 5), QDate(2026, 3, 5)});
  ASSERT_TRUE(u2 && u2->size() == 1u);
  const FileQueries::ReferenceUse& u = u2->front();
  EXPECT_EQ(QStringList({u.tester, u.client_model, u.meter_serial, u.shunt_id, u.report_number}),
            QStringList({"Bob", "PSX-40", "MA-1", "SH-7", "ST1/MA-1"}));
  EXPECT_EQ(u.meter_due, QDate(2026, 6, 1));
  EXPECT_EQ(u.shunt_due, QDate(2027, 1, 31));
  EXPECT_TRUE(u.pass);
  EXPECT_EQ(u.as_found, false);
  EXPECT_FALSE(u.migrated);
  db.Close();
  // After Close the recall returns no value instead of an empty list, and the error text names the
  // missing database.
  EXPECT_FALSE(db.queries.VerifiedWith({Reference::kMeter, QStringLiteral("MA-1"), {}, {}}).has_value());
  EXPECT_TRUE(db.file.error().contains(u"no records database")) << db.file.error().toStdString();
}

TEST_F(ReportHistoryTest, AFileFromBeforeTheHistoryIsSeededOnceFromItsUnitsReferences) {
  {
    RawDb raw(Path());
    // Dropping the table makes the file look like one from before the history existed.
    ASSERT_EQ(raw.Column("DROP TABLE ReportHistory"), QString());
    // A unit without kept references (saved before they were) has nothing to seed.
    ASSERT_EQ(raw.Column("INSERT INTO SNs (SN, DateP31) VALUES ('OLD-1', '2025-01-02')"), QString());
  }
  db.Close();
  // Reopening seeds one row per unit from its unit rows, in Id order U-2 then U-1. SavedAt holds
  // only the day and Migrated is 1; OLD-1, with no references, gets none.
  ASSERT_TRUE(db.OpenOrCreate(Path()));
  // One row a unit, from its last save as its own rows keep it; its time is its day.
  EXPECT_EQ(History(),
            QStringList({"U-2|2026-03-05|2026-03-05|-1|0|Bob|PSX-40|40|5|Keysight|34461A|MA-1|2026-06-01|SH-7|2027-01-31|"
                         "guarded|ST1/MA-1|1",
                         "U-1|2026-03-09|2026-03-02|-1|0|Cy|PSX-40|40|5|Keysight|34461A|MB-2|2026-09-01|SH-7|2027-01-31|"
                         "guarded|ST1/MB-2|1"}));
  db.Close();
  // A second reopen must not seed again: still 2 rows.
  ASSERT_TRUE(db.OpenOrCreate(Path()));
  EXPECT_EQ(History().size(), 2);  // seeded once
  const auto found = db.queries.VerifiedWith({Reference::kMeter, QStringLiteral("MB-2"), QDate(2026, 3, 9), QDate(2026, 3, 9)});
  ASSERT_TRUE(found && found->size() == 1u);
  EXPECT_TRUE(found->front().migrated);
}

TEST_F(ReportHistoryTest, TheRecallListsExportsAndTellsWhatItCannotDo) {
  QStringList told;
  // The recall takes the queries, a today fixed at 31 March 2026, and a sink that collects each
  // message it tells.
  ReferenceRecall recall(db.queries, [] { return QDate(2026, 3, 31); }, [&](const QString& text) { told << text; });
  recall.Open();
  // By default the range runs one year back from today to today.
  EXPECT_EQ(recall.date_texts(), (std::array<QString, 2>{"2025/03/31", "2026/03/31"}));
  const struct {
    QString id;
    const char* from;
    const char* to;
    const char* told;
  } refused[] = {
      {"  ", "2026/03/01", "2026/03/31", "Type the serial number of the meter to look for."},
      {"MA-1", "2026/03/31", "2026/03/01", "The from date 2026/03/31 is after the to date 2026/03/01: nothing can lie between them."},
      {"MA-1", "2026/02/30", "2026/03/01", "The from date \"2026/02/30\" is no date: type it as 2026/03/31 or 2026-03-31."},
  };
  // Each bad input makes Run return false, tell exactly one message and leave the rows empty.
  for (const auto& r : refused) {
    told.clear();
    recall.SetId(r.id);
    recall.SetDateText(0, QLatin1String(r.from));
    recall.SetDateText(1, QLatin1String(r.to));
    EXPECT_FALSE(recall.Run());
    EXPECT_EQ(told, QStringList{QLatin1String(r.told)});
    EXPECT_TRUE(recall.rows().empty());
  }
  const QString csv_path = QDir(folder.path()).filePath(QStringLiteral("recall.csv"));
  told.clear();
  // Export with nothing found fails, tells once and creates no file.
  EXPECT_FALSE(recall.ExportCsv(csv_path));  // nothing found yet
  EXPECT_EQ(told.size(), 1);
  EXPECT_FALSE(QFile::exists(csv_path));

  recall.SetId(QStringLiteral("MA-1"));
  // Dashes are accepted as well as slashes, and the count text shows both dates with slashes.
  recall.SetDateText(0, QStringLiteral("2026-03-01"));
  recall.SetDateText(1, QStringLiteral("2026/03/31"));
  ASSERT_TRUE(recall.Run());
  EXPECT_EQ(recall.count_text(), u"2 saves of units verified with meter MA-1 from 2026/03/01 to 2026/03/31");
  QStringList shown;
  for (const auto& use : recall.rows()) {
    QStringList cells;
    // Each row is rendered through Text for all kColumns columns, newest save first.
    for (int c = 0; c < ReferenceRecall::kColumns; ++c) cells << recall.Text(use, c);
    shown << cells.join(u'|');
  }
  EXPECT_EQ(shown, QStringList({"U-2|2026/03/05 23:59|Yes|Bob|PSX-40|2026/06/01", "U-1|2026/03/02 09:15|Yes|Ann|PSX-40|2026/06/01"}));
  ASSERT_TRUE(recall.ExportCsv(csv_path));
  QFile csv(csv_path);
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  // Lines end in CRLF, and the file's final CRLF leaves an empty last element. The last text line
  // repeats count_text under the rows.
  EXPECT_EQ(QString::fromUtf8(csv.readAll()).split(QStringLiteral("\r\n")),
            QStringList({"SN,Saved,Pass,As found,Test By,Model,MaxV,MaxC,Meter maker,Meter model,Meter serial,Meter due,"
                         "Shunt,Shunt due,Decision rule,Report number,Migrated",
                         "U-2,2026/03/05 23:59,Yes,No,Bob,PSX-40,40,5,Keysight,34461A,MA-1,2026/06/01,SH-7,2027/01/31,"
                         "guarded,ST1/MA-1,No",
                         "U-1,2026/03/02 09:15,Yes,No,Ann,PSX-40,40,5,Keysight,34461A,MA-1,2026/06/01,SH-7,2027/01/31,"
                         "guarded,ST1/MA-1,No",
                         "2 saves of units verified with meter MA-1 from 2026/03/01 to 2026/03/31", ""}));
  told.clear();
  // A path in a missing folder fails and tells one message.
  EXPECT_FALSE(recall.ExportCsv(QDir(folder.path()).filePath(QStringLiteral("no-such-folder/recall.csv"))));
  ASSERT_EQ(told.size(), 1);
  EXPECT_TRUE(told.front().startsWith(u"The list could not be saved as ")) << told.front().toStdString();
  db.Close();
  told.clear();
  // A failed Run after Close tells why and leaves the previous two rows in place.
  EXPECT_FALSE(recall.Run());
  ASSERT_EQ(told.size(), 1);
  EXPECT_TRUE(told.front().startsWith(u"The units verified with the meter could not be read: ")) << told.front().toStdString();
  EXPECT_EQ(recall.rows().size(), 2u);  // the list stays as it was
}

}  // namespace
}  // namespace cal
