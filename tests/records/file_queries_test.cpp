/*
 * Exercises the read-side queries of the records database: the stored-unit browser (serial list,
 * unit row, report rows), the filtered statistics list, paging over serials and over statistics,
 * and how the queries fail when the database is closed or damaged. Each test opens a Records
 * object on the fixture's file and writes units through its own save methods. It then adds rows
 * those saves never produce through a raw connection opened with the file's key. Most checks run
 * twice, first with the schema's indexes and again after DropIndexes, so the results must not
 * depend on index use.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>

#include "records/records.h"
#include "stored/unit_statistics.h"
#include "support/records_folder.h"

namespace cal {
namespace {

using test::RecordsFolderTest;
using RawDb = test::RawRecordsFile;

// Flattens a report row into its seven columns joined by '|', so an empty cell shows as two
// adjacent bars, e.g. step 3 with no display current gives "3|3.0|3.01|3.02|3.1||3.12".
QString Joined(const RecordsQueries::ReportRow& r) {
  return QStringList{r.step,      r.setting_v, r.display_v, r.output_v,
                     r.setting_c, r.display_c, r.output_c}
      .join(u'|');
}

// The serial list holds only units that have both a unit row and report rows, sorted. A unit row
// alone (B-NO-REPORT) or report rows alone (AA-ROW) keep a serial out, though a lone unit row
// still loads by its serial.
TEST_F(RecordsFolderTest, TheBrowserListsAndLoadsTheStoredUnits) {
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(Path()));
  // Stage 1 writes the unit row, the print its report (TestByQA, DateQA, Pass).
  const UnitRecords::UnitRow kv{QStringLiteral("KV1105-000002"),
                                QStringLiteral("PSX-40"),
                                QStringLiteral("40"),
                                QStringLiteral("5"),
                                QStringLiteral("34401A #2"),
                                QStringLiteral("23"),
                                QStringLiteral("Ann"),
                                QDate(2026, 3, 2)};
  // The stage row supplies the model, ratings, equipment and ambient fields that the loaded unit
  // is later expected to show.
  ASSERT_TRUE(db.units.SaveUnitRow(kv));
  // The report save gets its own tester and date; the loaded unit shows these as the QA tester and
  // QA date while keeping the stage row's other fields.
  UnitRecords::UnitRow kv_qa = kv;
  kv_qa.tester = QStringLiteral("Bob");
  kv_qa.date = QDate(2026, 3, 4);
  std::vector<RecordsQueries::ReportRow> rows;
  // Steps are written in text order so the read can prove it returns them in numeric order, 1
  // through 12.
  for (const char* step : {"1", "10", "11", "12", "2", "3", "4", "5", "6", "7", "8", "9"}) {
    const QString s = QLatin1String(step);
    // Each cell encodes its step and its column, e.g. step "10" in the display-current column
    // gives "10.11", so a misplaced column shows up in the joined text.
    auto cell = [&s](const char* decimals) { return s + QLatin1String(decimals); };
    // Step 3's display current stays empty and is expected back as an empty field.
    rows.push_back({s, cell(".0"), cell(".01"), cell(".02"), cell(".1"),
                    s == u"3" ? QString() : cell(".11"), cell(".12")});
  }
  ASSERT_TRUE(db.units.SaveUnitReport(kv_qa, true, rows));
  // Saving again under the lower-case serial still leaves 12 report rows, not 24, and the listed
  // serial keeps its upper-case spelling.
  kv_qa.serial = kv_qa.serial.toLower();
  ASSERT_TRUE(db.units.SaveUnitReport(kv_qa, true,
                                      rows));  // a reprint replaces the rows, typed in lower case
  // An apostrophe in the serial checks that writes and reads pass the serial as data; this unit is
  // saved as a fail.
  const UnitRecords::UnitRow apostrophe{
      QStringLiteral("O'NEIL-1"), {}, {}, {}, {}, {}, QStringLiteral("Ann"), QDate(2026, 3, 5)};
  ASSERT_TRUE(db.units.SaveUnitReport(
      apostrophe, false, {{QStringLiteral("1"), QStringLiteral("1.0"), {}, {}, {}, {}, {}}}));
  // A-7 exists only through a report save; a raw second row 'a-7' with a model is added below, and
  // the load must return the first row's empty model.
  ASSERT_TRUE(
      db.units.SaveUnitReport({QStringLiteral("A-7"), {}, {}, {}, {}, {}, {}, QDate(2026, 3, 6)},
                              true, {{QStringLiteral("1"), {}, {}, {}, {}, {}, {}}}));
  // A unit row with no report: it loads, but stays out of the serial list and has an empty report.
  ASSERT_TRUE(db.units.SaveUnitRow(
      {QStringLiteral("B-NO-REPORT"), {}, {}, {}, {}, {}, {}, QDate(2026, 3, 6)}));
  {
    RawDb raw(Path(), "wkwk");
    // A second row of a unit (an older program's).
    ASSERT_EQ(raw.Column("INSERT INTO SNs (SN, ModelClt) VALUES ('a-7', 'second')"), QString());
    // A report without the first test point, and report rows without a unit row (which no
    // report save leaves).
    ASSERT_EQ(raw.Column("INSERT INTO SNs (SN) VALUES ('C-9')"), QString());
    // C-9's steps are inserted as 10 then 2 and come back as 2 then 10; AA-ROW has report rows but
    // no unit row.
    ASSERT_EQ(
        raw.Column(
            "INSERT INTO REPORT (SN, Step) VALUES ('C-9', '10'), ('C-9', '2'), ('AA-ROW', '1')"),
        QString());
    // A QA date with a time part, a verdict that is no number.
    ASSERT_EQ(
        raw.Column(
            "UPDATE SNs SET DateQA = '2026-03-07 10:12:00', Pass = 'True' WHERE SN = 'O''NEIL-1'"),
        QString());
  }

  // The second pass drops the indexes and runs the same queries, so the expected results must
  // match without them.
  for (const bool indexed : {true, false}) {
    SCOPED_TRACE(indexed ? "with the indexes" : "without indexes");
    if (!indexed) DropIndexes();
    EXPECT_EQ(db.queries.StoredSerials(), QStringList({"A-7", "C-9", "KV1105-000002", "O'NEIL-1"}));

    // The lookup ignores letter case. The outer optional is empty only when the query fails; the
    // inner one is empty when no unit matches, as "NONE" shows.
    const auto unit = db.queries.StoredUnitRow(QStringLiteral("kv1105-000002"));
    ASSERT_TRUE(unit.has_value() && unit->has_value()) << db.file.error().toStdString();
    const RecordsQueries::StoredUnit& u = **unit;
    EXPECT_EQ(QStringList({u.serial, u.client_model, u.max_volts, u.max_amps, u.equipment,
                           u.ambient, u.tester_qa}),
              QStringList({"KV1105-000002", "PSX-40", "40", "5", "34401A #2", "23", "Bob"}));
    EXPECT_TRUE(u.pass);
    EXPECT_EQ(u.date_qa, QDate(2026, 3, 4));

    const auto odd = db.queries.StoredUnitRow(QStringLiteral("O'NEIL-1"));
    ASSERT_TRUE(odd.has_value() && odd->has_value());
    EXPECT_EQ((*odd)->client_model, QString());  // NULL
    // A Pass value stored as the text "True" does not read as a number, so the unit reads as
    // failed.
    EXPECT_FALSE((*odd)->pass);                  // "True" is no number
    // A QA date stored with a time part still reads as its calendar day.
    EXPECT_EQ((*odd)->date_qa, QDate(2026, 3, 7));
    const auto bare = db.queries.StoredUnitRow(QStringLiteral("B-NO-REPORT"));
    ASSERT_TRUE(bare.has_value() && bare->has_value());
    EXPECT_FALSE((*bare)->pass);
    // Without a report save the unit has no QA date or QA tester and reads as failed.
    EXPECT_FALSE((*bare)->date_qa.isValid());
    EXPECT_EQ((*bare)->tester_qa, QString());
    EXPECT_EQ(db.queries.StoredUnitRow(QStringLiteral("A-7")).value()->client_model,
              QString());  // the first row
    // The injection-shaped serial matches nothing, yet the query still succeeds, so the serial is
    // bound as a value rather than spliced into the SQL.
    for (const char* missing : {"NONE", "' OR '1'='1"}) {
      const auto nothing = db.queries.StoredUnitRow(QLatin1String(missing));
      ASSERT_TRUE(nothing.has_value()) << db.file.error().toStdString();
      EXPECT_FALSE(nothing->has_value()) << missing;
    }

    const auto report = db.queries.StoredReportRows(QStringLiteral("KV1105-000002"));
    ASSERT_TRUE(report.has_value()) << db.file.error().toStdString();
    QStringList steps;
    for (const auto& r : *report) steps << r.step;
    EXPECT_EQ(steps.join(u','), u"1,2,3,4,5,6,7,8,9,10,11,12");
    ASSERT_EQ(report->size(), 12u);
    // Index 2 is step 3 after the numeric ordering, with its empty display-current cell.
    EXPECT_EQ(Joined((*report)[2]), u"3|3.0|3.01|3.02|3.1||3.12");
    EXPECT_EQ(Joined((*report)[9]), u"10|10.0|10.01|10.02|10.1|10.11|10.12");
    const auto apostrophe_rows = db.queries.StoredReportRows(QStringLiteral("O'NEIL-1"));
    ASSERT_TRUE(apostrophe_rows.has_value());
    ASSERT_EQ(apostrophe_rows->size(), 1u);
    EXPECT_EQ(Joined(apostrophe_rows->front()), u"1|1.0|||||");
    // A unit without a report gives an empty list, not a failed query; the dereference relies on
    // that.
    EXPECT_EQ(db.queries.StoredReportRows(QStringLiteral("B-NO-REPORT"))->size(), 0u);
    // The lower-case serial finds C-9's rows; cells the raw insert left NULL come back as empty
    // strings.
    const auto c9_rows = db.queries.StoredReportRows(QStringLiteral("c-9"));
    ASSERT_TRUE(c9_rows.has_value());
    QStringList c9;
    for (const auto& r : *c9_rows) c9 << Joined(r);
    EXPECT_EQ(c9, QStringList({"2||||||", "10||||||"}));
  }
}

// Checks the statistics list's model, tester and date-range filters and its order: by calendar
// day, then by serial ignoring case, e.g. s-01 before S-03 on the same day.
TEST_F(RecordsFolderTest, StatisticsFilterByModelTesterAndCalendarDates) {
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(Path()));
  // A model with a comma and both quote kinds checks that the model filter takes the text as data.
  const QString lab = QStringLiteral("Lab 40, \"x\"'s");
  struct Unit {
    const char* serial;
    QString model;
    const char* tester;
    QDate date;
  };
  // S-00 falls before the month and S-06 on its last day with no model or tester, to test both
  // range ends and empty fields.
  const Unit units[] = {
      {"S-03", QStringLiteral("PSX-20"), "Ann", QDate(2026, 3, 1)},
      {"s-01", QStringLiteral("PSX-20"), "Bob", QDate(2026, 3, 1)},
      {"S-02", lab, "Ann", QDate(2026, 3, 5)},
      {"S-09", QStringLiteral("PSX-20"), "Bob", QDate(2026, 3, 7)},
      {"S-04", QStringLiteral("PSX-20"), "O'Hara", QDate(2026, 3, 7)},  // given a time part below
      {"S-05", lab, "O'Hara", QDate(2026, 3, 8)},
      {"S-00", QStringLiteral("PSX-20"), "Ann", QDate(2026, 2, 28)},
      {"S-06", {}, {}, QDate(2026, 3, 31)},
  };
  for (const Unit& u : units) {
    ASSERT_TRUE(db.units.SaveUnitRow(
        {QLatin1String(u.serial), u.model, {}, {}, {}, {}, QLatin1String(u.tester), u.date}));
  }
  // An empty row is passed, so each stage time is stored by serial alone.
  const UnitRecords::UnitRow none;
  // S-03 gets all three stage times, 1.5 + 2.25 + 3.0 = 6.75 minutes in the expected output.
  ASSERT_TRUE(
      db.units.StoreStageTime(QStringLiteral("S-03"), none, UnitRecords::StageTime::kDefine, 1.5f));
  ASSERT_TRUE(db.units.StoreStageTime(QStringLiteral("S-03"), none,
                                      UnitRecords::StageTime::kVoltage, 2.25f));
  ASSERT_TRUE(db.units.StoreStageTime(QStringLiteral("S-03"), none,
                                      UnitRecords::StageTime::kCurrent, 3.0f));
  // s-01 gets no current-stage time, and its minutes come out empty rather than the 2.0 of its two
  // stored stages.
  ASSERT_TRUE(
      db.units.StoreStageTime(QStringLiteral("s-01"), none, UnitRecords::StageTime::kDefine, 1.0f));
  ASSERT_TRUE(db.units.StoreStageTime(QStringLiteral("s-01"), none,
                                      UnitRecords::StageTime::kVoltage, 1.0f));
  // The report saves mark S-03 as a pass and s-01 as a fail; the expected rows show both with a
  // count of 2, where units saved once show 1.
  for (const auto& [serial, pass] : {std::pair{"S-03", true}, std::pair{"s-01", false}}) {
    UnitRecords::UnitRow printed;
    printed.serial = QLatin1String(serial);
    printed.client_model = QStringLiteral("PSX-20");
    ASSERT_TRUE(db.units.SaveUnitReport(printed, pass, {}));
  }
  {
    RawDb raw(Path(), "wkwk");
    // S-04's date gains a time part on day 7, and its Pass of "2", a non-zero number, reads as a
    // pass.
    ASSERT_EQ(
        raw.Column("UPDATE SNs SET DateP31 = '2026-03-07 10:12:00', Pass = '2' WHERE SN = 'S-04'"),
        QString());
    // S-05's Pass "yes" reads as a fail, and its NULL count reads as 0.
    ASSERT_EQ(raw.Column("UPDATE SNs SET Pass = 'yes', TTime = NULL WHERE SN = 'S-05'"), QString());
  }

  // Date ranges include both end days even when the stored date has a time part. Model matching
  // ignores case but is not a substring match ("PSX" finds nothing). Empty dates leave that end
  // open, and an end before the start gives no rows.
  const struct {
    const char* name;
    RecordsQueries::StatisticsFilter filter;
    QStringList serials;
  } cases[] = {
      {"March",
       {{}, {}, QDate(2026, 3, 1), QDate(2026, 3, 31)},
       {"s-01", "S-03", "S-02", "S-04", "S-09", "S-05", "S-06"}},
      {"ends inclusive, a time part on the last day",
       {{}, {}, QDate(2026, 3, 5), QDate(2026, 3, 7)},
       {"S-02", "S-04", "S-09"}},
      {"one day", {{}, {}, QDate(2026, 3, 8), QDate(2026, 3, 8)}, {"S-05"}},
      {"a time part on the first day",
       {{}, {}, QDate(2026, 3, 7), QDate(2026, 3, 31)},
       {"S-04", "S-09", "S-05", "S-06"}},
      {"model, any case",
       {QStringLiteral("psx-20"), {}, QDate(2026, 3, 1), QDate(2026, 3, 31)},
       {"s-01", "S-03", "S-04", "S-09"}},
      {"model with comma and quotes",
       {lab, {}, QDate(2026, 2, 1), QDate(2026, 3, 31)},
       {"S-02", "S-05"}},
      {"tester",
       {{}, QStringLiteral("O'Hara"), QDate(2026, 3, 1), QDate(2026, 3, 31)},
       {"S-04", "S-05"}},
      {"model and tester",
       {QStringLiteral("PSX-20"), QStringLiteral("Ann"), QDate(2026, 2, 1), QDate(2026, 3, 31)},
       {"S-00", "S-03"}},
      {"open ends",
       {{}, {}, {}, {}},
       {"S-00", "s-01", "S-03", "S-02", "S-04", "S-09", "S-05", "S-06"}},
      {"open start", {{}, {}, {}, QDate(2026, 3, 1)}, {"S-00", "s-01", "S-03"}},
      {"no such model", {QStringLiteral("PSX"), {}, QDate(2026, 2, 1), QDate(2026, 3, 31)}, {}},
      {"end before start", {{}, {}, QDate(2026, 3, 8), QDate(2026, 3, 1)}, {}},
  };
  // The same cases run with the indexes and then without them.
  for (const bool indexed : {true, false}) {
    SCOPED_TRACE(indexed ? "with the indexes" : "without indexes");
    if (!indexed) DropIndexes();
    for (const auto& c : cases) {
      const auto rows = db.queries.Statistics(c.filter);
      ASSERT_TRUE(rows.has_value()) << c.name << ": " << db.file.error().toStdString();
      QStringList serials;
      for (const auto& r : *rows) serials << r.serial;
      EXPECT_EQ(serials, c.serials) << c.name;
    }

    // Every field of the March rows.
    const auto rows = db.queries.Statistics({{}, {}, QDate(2026, 3, 1), QDate(2026, 3, 31)});
    ASSERT_TRUE(rows.has_value());
    QStringList seen;
    for (const auto& r : *rows) {
      // The count is added in a separate arg call because it is an integer, not a string.
      seen << QStringLiteral("%1 %2 %3 %4 %5 %6")
                  .arg(r.serial, r.date.toString(Qt::ISODate), r.tester,
                       r.minutes ? QString::number(*r.minutes) : QStringLiteral("-"),
                       r.pass ? QStringLiteral("pass") : QStringLiteral("fail"))
                  .arg(r.times);
    }
    EXPECT_EQ(seen, QStringList({
                        "s-01 2026-03-01 Bob - fail 2",     // no current-stage time; Pass "0"
                        "S-03 2026-03-01 Ann 6.75 pass 2",  // Pass "-1"
                        "S-02 2026-03-05 Ann - fail 1",     // Pass NULL
                        "S-04 2026-03-07 O'Hara - pass 1",  // Pass "2", a time part
                        "S-09 2026-03-07 Bob - fail 1",
                        "S-05 2026-03-08 O'Hara - fail 0",  // Pass "yes", TTime NULL
                        "S-06 2026-03-31  - fail 1",
                    }));
  }
}

// Lists only serials that have report rows, in sorted order, one page at a time: a substring
// filter, a start after a given serial and a row limit, with case ignored for both the filter and
// the start.
TEST_F(RecordsFolderTest, TheStoredNumbersComeAPageAtATimeInTheListsOrder) {
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(Path()));
  {
    // 250 units U-000 to U-249, each with one report row, written directly through the raw
    // connection.
    RawDb raw(Path(), "wkwk");
    // U-000 .. U-249 with reports; a second row of U-100 spelled in small letters, and a
    // unit without a report between them.
    ASSERT_EQ(raw.Column("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 249) "
                         "INSERT INTO SNs (SN) SELECT printf('U-%03d', i) FROM n"),
              QString());
    ASSERT_EQ(raw.Column("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 249) "
                         "INSERT INTO REPORT (SN, Step) SELECT printf('U-%03d', i), '1' FROM n"),
              QString());
    // A lower-case second row of U-100 must not list it twice, and U-100X, having no report, must
    // not be listed at all.
    ASSERT_EQ(raw.Column("INSERT INTO SNs (SN) VALUES ('u-100'), ('U-100X')"), QString());
  }
  // Worked case: serials containing "9" after U-150 with limit 3 are U-159, U-169 and U-179, since
  // U-151 to U-158 and U-160 to U-168 contain no 9.
  const struct {
    const char* contains;
    const char* after;
    int limit;
    qsizetype size;
    const char* first;
    const char* last;
  } pages[] = {
      {"", "", 100, 100, "U-000", "U-099"},
      {"", "U-099", 100, 100, "U-100", "U-199"},  // U-100 once, U-100X (no report) not at all
      {"", "u-199", 100, 50, "U-200", "U-249"},   // the page's start ignores letter case
      {"u-12", "", 100, 10, "U-120", "U-129"},
      {"9", "U-150", 3, 3, "U-159", "U-179"},
      {"X", "", 100, 0, "", ""},
  };
  for (const auto& p : pages) {
    SCOPED_TRACE(std::string(p.contains) + " after " + p.after);
    const auto page = db.queries.StoredSerials({QLatin1String(p.contains), QLatin1String(p.after), p.limit});
    ASSERT_TRUE(page.has_value()) << db.file.error().toStdString();
    EXPECT_EQ(page->size(), p.size);
    // value(0) on an empty page gives an empty string, matching the empty expected first serial.
    EXPECT_EQ(page->value(0), QLatin1String(p.first));
    EXPECT_EQ(page.value().isEmpty() ? QString() : page->last(), QLatin1String(p.last));
  }
  // Page after page gives the whole list, each number once.
  QStringList paged;
  // Each page starts after the last serial collected so far; on the first pass value(-1) gives an
  // empty string, which starts at the top. 250 rows make 35 pages of 7, one of 5, then an empty
  // page that ends the loop.
  while (true) {
    const QStringList page = db.queries.StoredSerials({{}, paged.value(paged.size() - 1), 7}).value_or(QStringList());
    if (page.isEmpty()) break;
    paged += page;
  }
  // The pages joined equal the unpaged list, so paging neither skips nor repeats a serial.
  EXPECT_EQ(paged, db.queries.StoredSerials().value_or(QStringList()));
  EXPECT_EQ(paged.size(), 250);
}

// After Close every query fails and names its action in the error. A file damaged past its schema
// is refused when reopened, and the queries still return nothing.
TEST_F(RecordsFolderTest, AQueryTheEngineRefusesGivesNothingAndSaysWhy) {
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(Path()));
  // The size right after creation marks where the schema ends, before any bulk rows.
  const qint64 schema_size = QFileInfo(Path()).size();
  {
    // Enough units that every table and index grows past its first page.
    RawDb raw(Path(), "wkwk");
    // 300 units and 12000 report rows (40 steps for each unit, as (i - 1) / 40 + 1 runs 1 to 300)
    // push the data past the schema's pages.
    ASSERT_EQ(raw.Column(
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                  "INSERT INTO SNs (SN, ModelClt, TestByP31, DateP31, Pass, TTime) "
                  "SELECT 'U-' || i, 'M' || (i % 3), 'T' || (i % 4), '2026-03-07', '-1', 1 FROM n"),
              QString());
    ASSERT_EQ(raw.Column(
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000) "
                  "INSERT INTO REPORT (SN, Step, SV) SELECT 'U-' || ((i - 1) / 40 + 1), CAST(i % "
                  "40 + 1 AS TEXT), '12.5' FROM n"),
              QString());
  }
  ASSERT_EQ(db.queries.StoredSerials().value_or(QStringList()).size(), 300);

  // Each action string is the exact prefix each query's error message is expected to carry.
  const struct {
    const char* action;
    std::function<bool(Records&)> answered;
  } queries[] = {
      {"Listing the stored units",
       [](Records& d) { return d.queries.StoredSerials().has_value(); }},
      {"Loading the unit",
       [](Records& d) { return d.queries.StoredUnitRow(QStringLiteral("U-150")).has_value(); }},
      {"Loading the unit's report rows",
       [](Records& d) { return d.queries.StoredReportRows(QStringLiteral("U-150")).has_value(); }},
      {"Listing the client models",
       [](Records& d) { return d.queries.ClientModels().has_value(); }},
      {"Listing the testers", [](Records& d) { return d.queries.Testers().has_value(); }},
      {"Reading the statistics", [](Records& d) { return d.queries.Statistics({}).has_value(); }},
  };
  // Closing leaves the object without a database, so every query returns an empty optional and
  // sets "<action> failed: no records database".
  db.Close();
  for (const auto& q : queries) {
    EXPECT_FALSE(q.answered(db)) << q.action;
    EXPECT_EQ(db.file.error(),
              QString::fromLatin1(q.action) + QLatin1String(" failed: no records database"));
  }

  // Every page written after the schema is damaged: the whole-file check at the opening
  // refuses the file, and no query reaches it.
  QFile file(Path());
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.seek(schema_size));
  // Every byte after the schema size is overwritten with 'Z', leaving the schema's own pages
  // intact.
  file.write(QByteArray(file.size() - schema_size, 'Z'));
  file.close();
  // The reopen fails and the file is flagged as damaged; the queries that follow must still
  // refuse.
  EXPECT_FALSE(db.OpenOrCreate(Path()));
  EXPECT_TRUE(db.file.damaged());
  EXPECT_TRUE(db.file.error().contains(u"is damaged")) << db.file.error().toStdString();
  for (const auto& q : queries) EXPECT_FALSE(q.answered(db)) << q.action;
}

// The statistics a page at a time, each page after the last row of the one before, and the
// totals the file computes: the same rows and the same summary as the whole list.
TEST_F(RecordsFolderTest, PagedStatisticsAndTheirTotalsAreTheWholeLists) {
  // The same serial may have several rows, and each row stays a separate line in stored order.
  // Paged reads with any limit must join to the whole list, and the database's totals must match
  // those UnitStatistics computes from that list.
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(Path()));
  {
    RawDb raw(Path(), "wkwk");
    // P-01 appears twice on day 1, once with a time part, besides lower-case p-01; P-02's date
    // uses a 'T' separator; P-05's numeric date is expected to sort last.
    ASSERT_EQ(raw.Column("INSERT INTO SNs (SN, ModelClt, TestByP31, DateP31, CTimeD, CTimeV, CTimeC, Pass, TTime) VALUES "
                         "('P-03', 'M1', 'Ann', '2026-03-01', 1.25, 2.5, 3.04, '-1', 1), "
                         "('p-01', 'M1', 'Bob', '2026-03-01', 1.0, 1.0, NULL, '0', 2), "
                         // the same unit again, and once more with a time part: one day, one serial
                         "('P-01', 'M2', 'Ann', '2026-03-01', 0.33, 0.33, 0.34, '-1', 3), "
                         "('P-01', 'M2', 'Ann', '2026-03-01 08:00:00', 0.05, 0.0, 0.0, '2', 1), "
                         "('P-02', 'M1', 'Cy', '2026-03-02T10:00:00', 12.54, 0.0, 0.0, 'yes', NULL), "
                         "('P-04', 'M2', 'Bob', '2026-03-02', 2.0, 2.0, 2.0, NULL, 1), "
                         "('P-06', 'M1', 'Ann', '2026-03-03', 9.95, 0.0, 0.0, ' -1 ', 1), "
                         // a date the engine takes that is no calendar date
                         "('P-05', 'M1', 'Ann', '2461000.5', 1.0, 1.0, 1.0, '-1', 1)"),
              QString());
    // Because 7 and 30 share no factor, (i * 7) % 30 hits each of 0 to 29 once, so Q-00 to Q-29
    // are each inserted once, out of order. Every sixth row has no define time; with the 8 rows
    // above that makes 38.
    ASSERT_EQ(raw.Column("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 29) "
                         "INSERT INTO SNs (SN, ModelClt, TestByP31, DateP31, CTimeD, CTimeV, CTimeC, Pass, TTime) "
                         "SELECT printf('Q-%02d', (i * 7) % 30), CASE i % 3 WHEN 0 THEN 'M2' ELSE 'M1' END, "
                         "CASE i % 4 WHEN 0 THEN 'Bob' ELSE 'Ann' END, printf('2026-03-%02d', 1 + i % 5), "
                         "CASE WHEN i % 6 = 0 THEN NULL ELSE i * 0.37 END, 0.25, 1.5, CASE i % 3 WHEN 0 THEN '0' ELSE '-1' END, "
                         "i % 4 FROM n"),
              QString());
  }
  // The key includes the position and the minutes at 17 significant digits, so paged rows must
  // equal the whole list's rows exactly, not just by serial.
  auto key = [](const RecordsQueries::StatisticsRow& r) {
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
        .arg(r.serial, r.date.toString(Qt::ISODate), r.tester, r.minutes ? QString::number(*r.minutes, 'g', 17) : QString(),
             r.pass ? QStringLiteral("pass") : QStringLiteral("fail"))
        .arg(r.times)
        .arg(r.position);
  };
  using Filter = RecordsQueries::StatisticsFilter;
  const struct {
    const char* name;
    Filter filter;
  } cases[] = {
      {"every date", {}},
      {"two days", {{}, {}, QDate(2026, 3, 1), QDate(2026, 3, 2)}},
      {"a model", {QStringLiteral("m1"), {}, {}, {}}},
      {"a tester from a day", {{}, QStringLiteral("Ann"), QDate(2026, 3, 2), {}}},
      {"none", {QStringLiteral("NONE"), {}, {}, {}}},
  };
  EXPECT_TRUE(db.queries.StatisticsPaged());
  for (const bool indexed : {true, false}) {
    SCOPED_TRACE(indexed ? "with the indexes" : "without indexes");
    if (!indexed) DropIndexes();
    const auto every = db.queries.Statistics({});
    ASSERT_TRUE(every.has_value()) << db.file.error().toStdString();
    // All 38 rows are listed; several rows of one serial are not merged.
    ASSERT_EQ(every->size(), 38u);
    QStringList first_day;
    for (size_t i = 0; i < 4; ++i) first_day << (*every)[i].serial + u' ' + QString::number((*every)[i].times);
    // On the first day p-01 and the three P-01 rows keep their stored order (counts 2, 3, 1)
    // before P-03.
    EXPECT_EQ(first_day, QStringList({"p-01 2", "P-01 3", "P-01 1", "P-03 1"}));  // the unit's rows as stored
    EXPECT_EQ(every->back().serial, u"P-05");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto whole = db.queries.Statistics(c.filter);
      ASSERT_TRUE(whole.has_value()) << db.file.error().toStdString();
      QStringList expected;
      for (const auto& r : *whole) expected << key(r);
      // Each page starts after the last row of the one before. A page shorter than the limit ends
      // the list. The 50-page cap makes a paging loop that never ends fail the comparison instead
      // of hanging, since 38 rows need at most 39 pages.
      for (const int limit : {1, 3, 7}) {
        Filter page = c.filter;
        page.limit = limit;
        QStringList paged;
        for (int pages = 0; pages < 50; ++pages) {
          const auto rows = db.queries.Statistics(page);
          ASSERT_TRUE(rows.has_value()) << db.file.error().toStdString();
          for (const auto& r : *rows) paged << key(r);
          if (rows->size() < static_cast<size_t>(limit)) break;
          page.after = rows->back();
        }
        EXPECT_EQ(paged, expected) << "pages of " << limit;
      }
      const auto totals = db.queries.StatisticsSummary(c.filter);
      ASSERT_TRUE(totals.has_value()) << db.file.error().toStdString();
      // The database-side totals must match the in-memory ones; the sum is compared within 1e-9
      // since adding the same times in another order can round differently.
      const RecordsQueries::StatisticsTotals computed = UnitStatistics::Totals(*whole);
      EXPECT_EQ(totals->units, computed.units);
      EXPECT_EQ(totals->passed, computed.passed);
      EXPECT_EQ(totals->max, computed.max);
      EXPECT_EQ(totals->min, computed.min);
      EXPECT_NEAR(totals->sum, computed.sum, 1e-9);
      // The summary text built from the totals must equal the one built from the whole row list.
      EXPECT_EQ(UnitStatistics::SummaryText(*totals), UnitStatistics::Summary(*whole));
    }
  }
}

}  // namespace
}  // namespace cal
