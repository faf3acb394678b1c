/*
 * Checks that saves made in a station's local records file reach a throw-away PostgreSQL server
 * exactly once, through the outbox sender CentralRecords and the lower-level CentralLink. Each
 * test opens one or more Records files in its own temporary folder, starts a sender on a file's
 * outbox, saves units with the fixture's helpers, then waits on the sender's StatusChanged signal
 * until the outbox has drained or the server is reported unreachable. The server's tables are then
 * read back through Count, where rows are joined by commas and, as the expected strings show, a
 * row's columns by '|'. The cases cover outages and crashes mid-push, batches with one savepoint
 * per entry, entries keyed by file id and entry id, refused entries, schema versions and upgrades,
 * per-login write rights, TLS, and the checks on the CentralDB connection string.
 */
#include "central/central_records.h"

#include <gtest/gtest.h>


#include <libpq-fe.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "config/calibration_ini.h"
#include "central/central_link.h"
#include "support/line_server_test.h"
#include "records/records.h"
#include "stored/unit_statistics.h"

namespace cal {
namespace {

using test::PostgresServer;

// The line's server with a records file per station in a folder of its own.
class CentralRecordsTest : public test::LineServerTest {
 protected:

  // Every records file of a test sits in that test's temporary folder with a ".dt" suffix, so the
  // files of one test never meet those of another and go away with the folder.
  QString FilePath(const QString& name) const { return QDir(folder.path()).filePath(name + ".dt"); }

  // The client model holds double quotes and the default tester an apostrophe and a non-ASCII
  // letter; the server rows compared later must show them unchanged, so quoting through the
  // payload and the SQL is exercised by every test that uses this row.
  static UnitRecords::UnitRow Unit(const QString& serial, const QString& tester = QStringLiteral("O'Brien Jürgen")) {
    return {serial, QStringLiteral("Client \"A\""), QStringLiteral("20"), QStringLiteral("10"),
            QStringLiteral("DMM-1"), QStringLiteral("25"), tester, QDate(2026, 12, 10)};
  }
  // Report rows numbered from 1: row i has step i and a second figure of i * 0.5 with two
  // decimals, so Rows(3) gives steps "1", "2", "3" with "0.50", "1.00", "1.50". The last field is
  // left empty in every row.
  static std::vector<RecordsQueries::ReportRow> Rows(int count) {
    std::vector<RecordsQueries::ReportRow> rows;
    for (int i = 1; i <= count; ++i) {
      rows.push_back({QString::number(i), QString::number(i * 0.5, 'f', 2), QStringLiteral("1.00"),
                      QStringLiteral("1.01"), QStringLiteral("0.10"), QStringLiteral("0.100"), QString()});
    }
    return rows;
  }
  // A whole unit as the wizard saves it: the row, the three stage times, the report.
  static void SaveWholeUnit(Records& db, const QString& serial, int rows = 40) {
    // A failing ASSERT here returns from this helper only, as gtest's fatal assertions do in a
    // void function; the calling test goes on. The five calls below are five separate saves, and
    // so five outbox entries for the unit.
    ASSERT_TRUE(db.units.SaveUnitRow(Unit(serial))) << db.file.error().toStdString();
    // The three stage times, 1.5, 2.0 and 2.5, are read back on the server as c_time_d, c_time_v
    // and c_time_c.
    ASSERT_TRUE(db.units.StoreStageTime(serial, Unit(serial), UnitRecords::StageTime::kDefine, 1.5f));
    ASSERT_TRUE(db.units.StoreStageTime(serial, Unit(serial), UnitRecords::StageTime::kVoltage, 2.0f));
    ASSERT_TRUE(db.units.StoreStageTime(serial, Unit(serial), UnitRecords::StageTime::kCurrent, 2.5f));
    // The report is saved as passing; on the server a pass of true is stored as -1 and a failing
    // one as 0.
    ASSERT_TRUE(db.units.SaveUnitReport(Unit(serial), true, Rows(rows))) << db.file.error().toStdString();
  }

  // Waits (on the sender's signals, never on the clock) until the outbox is empty.
  static bool Delivered(CentralRecords& central) {
    // The spy is made before the first check, so a StatusChanged emitted between the check and the
    // wait is not lost.
    QSignalSpy changed(&central, &CentralRecords::StatusChanged);
    // Both must clear: an empty outbox whose last attempt failed still counts as undelivered. Each
    // wait is capped at thirty seconds, so a sender that stops moving fails the test instead of
    // hanging it.
    while (central.waiting() > 0 || central.unreachable()) {
      if (!changed.wait(30000)) return false;
    }
    return true;
  }
  // The same loop as Delivered, ending once the sender reports the server unreachable; it returns
  // false if thirty seconds pass with no status change.
  static bool BecameUnreachable(CentralRecords& central) {
    QSignalSpy changed(&central, &CentralRecords::StatusChanged);
    while (!central.unreachable()) {
      if (!changed.wait(30000)) return false;
    }
    return true;
  }

  // An SQL error comes back as text beginning with "error" rather than as rows, which the orphan
  // checks further down rely on.
  QString Count(const QString& sql) const { return server->Query(QStringLiteral("line"), sql).join(u','); }

  // Removed, with every records file in it, when the fixture is destroyed.
  QTemporaryDir folder;
};

TEST_F(CentralRecordsTest, ASavedUnitArrivesWithItsRowsStageTimesAndBackupOnce) {
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(FilePath("a")));
  // The sender is built from the file's outbox, the connection string and the station name under
  // which its rows are written.
  CentralRecords central(db.outbox, server->ConnectionString("line"), QStringLiteral("Station A"));
  // The sender is started before any save, so every save below is queued and none is taken as
  // history from before the outbox existed.
  ASSERT_TRUE(central.Start()) << central.error().toStdString();
  SaveWholeUnit(db, QStringLiteral("SN'1"));
  // 160 rows, with addresses 0 to 159 and the same four byte strings each, so the server check can
  // expect max(address) 159 and min(ed4) "3D".
  std::vector<EepromStore::Row> eeprom(160);
  for (int i = 0; i < 160; ++i) eeprom[i] = {i, {"0A", "1B", "2C", "3D"}};
  ASSERT_TRUE(db.eeprom.SaveBackup(QStringLiteral("SN'1"), QDateTime(QDate(2026, 12, 10), QTime(9, 0)), eeprom));
  ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();
  // The fixture's connection string goes through a Unix socket, hence "not encrypted"; the TLS
  // case near the end expects "(TLS)" instead.
  EXPECT_EQ(central.StatusText(), u"Central records: up to date (not encrypted)");  // a Unix socket

  // pass shows -1 for the passing report. The stage times come back as 1.5, 2 and 2.5, and t_time
  // is 2 after the row save and the report save.
  EXPECT_EQ(server->Query("line", "SELECT station, sn, model_clt, test_by_p31, date_p31, pass, c_time_d, c_time_v, "
                                  "c_time_c, t_time FROM units"),
            QStringList{"Station A|SN'1|Client \"A\"|O'Brien Jürgen|2026-12-10|-1|1.5|2|2.5|2"});
  // Steps run from 1 to 40, and no row has a value in the oc column.
  EXPECT_EQ(Count("SELECT count(*), min(step::int), max(step::int), count(oc) FROM report_rows"), u"40|1|40|0");
  // The apostrophe of the serial is doubled inside the SQL literal.
  EXPECT_EQ(Count("SELECT count(*), min(ed4), max(address) FROM eeprom_backups WHERE sn = 'SN''1'"), u"160|3D|159");
  // Six saves (the row, three stage times, the report, the backup), each applied once.
  EXPECT_EQ(Count("SELECT count(*), count(DISTINCT entry_id) FROM applied_entries"), u"6|6");

  // A unit saved again replaces its row and its report rows.
  ASSERT_TRUE(db.units.SaveUnitReport(Unit(QStringLiteral("SN'1")), false, Rows(25)));
  // The unit keeps one row on the server. pass drops to 0 with the failing report, and t_time
  // rises from 2 to 3 with this third save of a row or a report.
  ASSERT_TRUE(Delivered(central));
  EXPECT_EQ(Count("SELECT count(*), min(pass), min(t_time) FROM units"), u"1|0|3");
  // The 40 earlier report rows are replaced by the 25 new ones, not added to.
  EXPECT_EQ(Count("SELECT count(*) FROM report_rows"), u"25");
}

TEST_F(CentralRecordsTest, AnEntryAppliedTwiceAfterALostAcknowledgementIsKeptOnce) {
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(FilePath("a")));
  // No sender runs in this test, so the outbox is enabled directly and saves are queued without
  // being sent.
  ASSERT_TRUE(db.outbox.Enable());
  ASSERT_TRUE(db.units.SaveUnitReport(Unit("K1"), true, Rows(3)));
  // Both layers must hold a value before (*entry)->id and payload are read.
  const auto entry = db.outbox.Next();
  ASSERT_TRUE(entry && *entry);
  CentralLink link(server->ConnectionString("line"), QStringLiteral("A"));
  // The link applies one entry, keyed by the file id and the entry id, straight to the server.
  ASSERT_EQ(link.Apply(db.outbox.file_id(), (*entry)->id, (*entry)->payload), CentralLink::Applied::kApplied) << link.error().toStdString();
  // A marker: if the second Apply ran the payload again, t_time would lose this value.
  server->Query("line", "UPDATE units SET t_time = 99");  // a copy applied twice would undo this
  // The repeated apply still answers kApplied, so a sender whose acknowledgement was lost can drop
  // the entry from its outbox.
  ASSERT_EQ(link.Apply(db.outbox.file_id(), (*entry)->id, (*entry)->payload), CentralLink::Applied::kApplied);
  // One row with t_time 99 shows the second apply left the data untouched.
  EXPECT_EQ(Count("SELECT count(*), max(t_time) FROM units"), u"1|99");
  EXPECT_EQ(Count("SELECT count(*) FROM report_rows"), u"3");
  // The same entry id of another records file (another station's) is another entry.
  CentralLink other(server->ConnectionString("line"), QStringLiteral("B"));
  // Same entry id and payload under another file id and another station: the key is the pair, so
  // this is a new entry.
  ASSERT_EQ(other.Apply(QStringLiteral("another-file"), (*entry)->id, (*entry)->payload), CentralLink::Applied::kApplied);
  // Station B's row is added. The 99 is still the largest t_time, since B's row is new and A's was
  // not rewritten.
  EXPECT_EQ(Count("SELECT count(*), max(t_time) FROM units"), u"2|99");
}

// Several entries ride in one server transaction, each in its own savepoint: a refused one is
// undone alone, each is applied once by its own key, and a reused id undoes the batch.
TEST_F(CentralRecordsTest, ABatchKeepsEveryEntryButTheRefusedOneAndAppliesEachOnce) {
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(FilePath("a")));
  // Enabled before saving so that both reports are queued; nothing here ever removes them from the
  // outbox.
  ASSERT_TRUE(db.outbox.Enable());
  ASSERT_TRUE(db.units.SaveUnitReport(Unit("B-1"), true, Rows(2)));
  ASSERT_TRUE(db.units.SaveUnitReport(Unit("B-2"), true, Rows(2)));
  // Asks for up to ten entries; only the two queued reports come back.
  const auto queued = db.outbox.NextBatch(10);
  ASSERT_TRUE(queued && queued->size() == 2u);
  // An EEPROM backup whose address is no number: refused by the server, inside the batch.
  const QByteArray broken = R"({"kind":"eeprom","sn":"B-1","taken":"t","rows":[["x","00","00","00","00"]]})";
  // The broken entry takes an id 100 past the last queued one, so the id is unused. It sits
  // between the two real ones, so the entry after it shows a refusal does not stop the rest of the
  // batch.
  const std::vector<CentralLink::BatchEntry> batch = {{(*queued)[0].id, (*queued)[0].payload},
                                                      {(*queued)[1].id + 100, broken},
                                                      {(*queued)[1].id, (*queued)[1].payload}};
  CentralLink link(server->ConnectionString("line"), QStringLiteral("A"));
  // Runs the whole batch and gives the outcome of each entry as its enum value, joined by spaces,
  // in the batch's order.
  auto outcomes = [&] {
    QStringList applied;
    for (const CentralLink::BatchResult& r : link.ApplyBatch(db.outbox.file_id(), batch)) {
      applied << QString::number(static_cast<int>(r.applied));
    }
    return applied.join(u' ');
  };
  const QString kept = QString::number(static_cast<int>(CentralLink::Applied::kApplied));
  const QString refused = QString::number(static_cast<int>(CentralLink::Applied::kRefused));
  // Applied, refused, applied: the entry after the refused one is kept.
  EXPECT_EQ(outcomes(), kept + u' ' + refused + u' ' + kept);
  EXPECT_EQ(Count("SELECT sn FROM units ORDER BY sn"), u"B-1,B-2");
  EXPECT_EQ(Count("SELECT count(*) FROM report_rows"), u"4");
  // A refused entry leaves no key behind, so the same id can be sent again later.
  EXPECT_EQ(Count("SELECT count(*) FROM applied_entries"), u"2");  // the refused one left no trace
  // Sent again after a lost acknowledgement: nothing is added.
  server->Query("line", "UPDATE units SET t_time = 99");
  // The same three outcomes a second time: both kept entries answer as applied without running
  // again, while the broken one is refused again, having left no key.
  EXPECT_EQ(outcomes(), kept + u' ' + refused + u' ' + kept);
  // t_time stays 99 on both rows, so neither kept entry was applied a second time.
  EXPECT_EQ(Count("SELECT count(*), max(t_time) FROM units"), u"2|99");
  // An id applied before with other contents undoes the whole batch.
  ASSERT_TRUE(db.units.SaveUnitReport(Unit("B-3"), true, Rows(1)));
  // Three entries come back because the first two were never removed from the outbox; B-3's report
  // is the third.
  const auto third = db.outbox.NextBatch(10);
  ASSERT_TRUE(third && third->size() == 3u);
  // B-3's entry with its own id, then the first entry's id carrying B-3's payload: an id the
  // server already applied with other contents.
  const std::vector<CentralLink::BatchEntry> reused = {{(*third)[2].id, (*third)[2].payload},
                                                       {(*queued)[0].id, (*third)[2].payload}};
  for (const CentralLink::BatchResult& r : link.ApplyBatch(db.outbox.file_id(), reused)) {
    // Every entry, the fresh one included, answers kReusedId.
    EXPECT_EQ(r.applied, CentralLink::Applied::kReusedId);
  }
  // Still two units: B-3 was not kept either, so the whole batch was undone.
  EXPECT_EQ(Count("SELECT count(*) FROM units"), u"2");
}

TEST_F(CentralRecordsTest, ASaveWhileTheServerIsDownArrivesOnceWhenItIsBack) {
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(FilePath("a")));
  // A clock of the test's own, so the status text can be compared exactly and moved a day ahead
  // without waiting.
  QDateTime clock(QDate(2026, 12, 13), QTime(10, 42));
  // The fourth argument is the clock the sender reads when it names the time it became
  // unreachable.
  CentralRecords central(db.outbox, server->ConnectionString("line"), QStringLiteral("A"), [&clock] { return clock; });
  // The server is down before Start, which still succeeds; being unreachable is a state of the
  // sender, not a failure to start.
  ASSERT_TRUE(server->Stop());
  ASSERT_TRUE(central.Start());
  SaveWholeUnit(db, QStringLiteral("DOWN-1"));
  ASSERT_TRUE(BecameUnreachable(central));
  // On the same day only the time is shown.
  EXPECT_TRUE(central.StatusText().startsWith(u"Central records: unreachable since 10:42 ("))
      << central.StatusText().toStdString();
  // All five saves of the unit wait in the outbox.
  EXPECT_EQ(db.outbox.Count(), 5);
  // A day later the status names the day as well as the time.
  clock = clock.addDays(1);  // after midnight the day is named
  EXPECT_TRUE(central.StatusText().startsWith(u"Central records: unreachable since 2026-12-13 10:42 ("))
      << central.StatusText().toStdString();
  // Local saving goes on meanwhile.
  SaveWholeUnit(db, QStringLiteral("DOWN-2"), 10);

  ASSERT_TRUE(server->Start());
  // Asks the sender to try again at once, so the test does not wait for a later attempt of its
  // own.
  central.RetryNow();
  ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();
  EXPECT_EQ(Count("SELECT sn, t_time, c_time_c FROM units ORDER BY sn"), u"DOWN-1|2|2.5,DOWN-2|2|2.5");
  // 40 report rows for DOWN-1 and 10 for DOWN-2.
  EXPECT_EQ(Count("SELECT count(*) FROM report_rows"), u"50");
  // Five saves per unit, ten in all, each applied once.
  EXPECT_EQ(Count("SELECT count(*), count(DISTINCT entry_id) FROM applied_entries"), u"10|10");
}

TEST_F(CentralRecordsTest, AServerCrashInTheMiddleOfAPushLosesAndDuplicatesNothing) {
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(FilePath("a")));
  // Two full batches and one of ten entries.
  constexpr int kUnits = 2 * CentralRecords::kBatchEntries + 10;  // three batches
  for (int i = 0; i < kUnits; ++i) {
    // Serials are zero-padded to three digits, CR-000 and up. Each unit is saved once as a report,
    // so each gives one outbox entry.
    ASSERT_TRUE(db.units.SaveUnitReport(Unit(QStringLiteral("CR-%1").arg(i, 3, 10, QChar(u'0'))), true, Rows(40)));
  }
  CentralRecords central(db.outbox, server->ConnectionString("line"), QStringLiteral("A"));
  // These units were saved before any sender existed; Start queues one entry per unit, once.
  ASSERT_TRUE(central.Start());  // the units saved before queue now, once
  // One waiting entry for each unit saved above.
  ASSERT_EQ(central.waiting(), kUnits);
  // Made before the loop so no status change during the push is missed.
  QSignalSpy changed(&central, &CentralRecords::StatusChanged);
  // A few delivered, most still to go: the crash comes in the middle of the push.
  while (central.waiting() > kUnits - 10) ASSERT_TRUE(changed.wait(30000));
  // An immediate stop ends the server as a crash would, open transactions and all.
  ASSERT_TRUE(server->Stop(/*immediate=*/true));
  ASSERT_TRUE(BecameUnreachable(central));
  // Entries are still waiting, so the retry below has work to do.
  ASSERT_GT(central.waiting(), 0);
  ASSERT_TRUE(server->Start());
  central.RetryNow();
  ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();
  // Count, distinct serials and the sum of t_time all equal kUnits: every unit arrived exactly
  // once, with t_time 1.
  EXPECT_EQ(Count("SELECT count(*), count(DISTINCT sn), sum(t_time) FROM units"), QStringLiteral("%1|%1|%1").arg(kUnits));
  EXPECT_EQ(Count("SELECT count(*) FROM report_rows"), QString::number(kUnits * 40));
  // No unit has a partial or doubled set of report rows; all have exactly 40.
  EXPECT_EQ(Count("SELECT count(*) FROM (SELECT sn FROM report_rows GROUP BY sn HAVING count(*) <> 40) s"), u"0");
}

// The first trigger raises a serialization failure (SQLSTATE 40001) the first time a row for
// PL-010 is inserted, since only then does the sequence return 1; later tries pass. The second
// trigger logs, in a serial column, the order in which entry ids reach applied_entries. The grants
// let the station's role use the new table and sequences.
TEST_F(CentralRecordsTest, ABatchThatFailsLandsBeforeTheBatchHandedOverBehindIt) {
  // The first batch fails once, for a reason of the moment, while the second waits at the
  // sender; the server logs the order in which entries land.
  server->Query("line",
                "CREATE SEQUENCE first_try; CREATE TABLE landed (seq bigserial, entry_id bigint); "
                "CREATE FUNCTION fail_once() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                "IF NEW.sn = 'PL-010' AND nextval('first_try') = 1 THEN "
                "RAISE EXCEPTION 'could not serialize access' USING ERRCODE = '40001'; END IF; RETURN NEW; END $$; "
                "CREATE TRIGGER fail_once BEFORE INSERT ON units FOR EACH ROW EXECUTE FUNCTION fail_once(); "
                "CREATE FUNCTION log_landed() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                "INSERT INTO landed (entry_id) VALUES (NEW.entry_id); RETURN NEW; END $$; "
                "CREATE TRIGGER log_landed AFTER INSERT ON applied_entries FOR EACH ROW EXECUTE FUNCTION log_landed(); "
                "GRANT ALL ON ALL TABLES IN SCHEMA public TO station; GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO station");
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(FilePath("a")));
  // One batch more than full, so a second batch lies behind the first.
  constexpr int kUnits = CentralRecords::kBatchEntries + 10;  // two batches
  for (int i = 0; i < kUnits; ++i) {
    // Two report rows per unit are enough; only the order of arrival is checked.
    ASSERT_TRUE(db.units.SaveUnitReport(Unit(QStringLiteral("PL-%1").arg(i, 3, 10, QChar(u'0'))), true, Rows(2)));
  }
  CentralRecords central(db.outbox, server->ConnectionString("line"), QStringLiteral("A"));
  ASSERT_TRUE(central.Start());
  // The refused insert stops the push, and the sender reports the server unreachable.
  ASSERT_TRUE(BecameUnreachable(central));
  // The server's message is kept as the last failure.
  EXPECT_TRUE(central.last_failure().contains(u"could not serialize access")) << central.last_failure().toStdString();
  central.RetryNow();
  ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();
  // Every entry landed once.
  EXPECT_EQ(Count("SELECT count(*), count(DISTINCT entry_id) FROM landed"), QStringLiteral("%1|%1").arg(kUnits));
  // lag gives the entry id logged just before each one; no row smaller than its predecessor means
  // entries landed in ascending id order, so the batch behind the failed one did not overtake it.
  EXPECT_EQ(Count("SELECT count(*) FROM (SELECT entry_id, lag(entry_id) OVER (ORDER BY seq) AS before FROM landed) s "
                  "WHERE entry_id < before"),
            u"0");
}

TEST_F(CentralRecordsTest, AClosedStationSendsWhatWaitedAndOldUnitsOnlyOnce) {
  {
    // Units saved before CentralDB was named.
    Records db;
    // This file has never had a sender, so these saves queue nothing yet.
    ASSERT_TRUE(db.OpenOrCreate(FilePath("a")));
    SaveWholeUnit(db, QStringLiteral("OLD-1"));
    // OLD-2 gets five report rows.
    SaveWholeUnit(db, QStringLiteral("OLD-2"), 5);
  }
  // Down before the second session, so nothing can be delivered in it.
  ASSERT_TRUE(server->Stop());
  {
    Records db;
    ASSERT_TRUE(db.OpenOrCreate(FilePath("a")));
    CentralRecords central(db.outbox, server->ConnectionString("line"), QStringLiteral("A"));
    // Start queues the two old units, one entry each, before NEW-1 is saved.
    ASSERT_TRUE(central.Start());
    SaveWholeUnit(db, QStringLiteral("NEW-1"), 3);
    // Once unreachable, the block closes with seven entries waiting.
    ASSERT_TRUE(BecameUnreachable(central));
  }  // closed with a full outbox
  ASSERT_TRUE(server->Start());
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(FilePath("a")));
  // The outbox kept its entries across closing and reopening the file.
  EXPECT_EQ(db.outbox.Count(), 2 + 5);  // the two old units, then NEW-1's five saves
  CentralRecords central(db.outbox, server->ConnectionString("line"), QStringLiteral("A"));
  // Old units already queued once are not queued again, so the count stays seven.
  ASSERT_TRUE(central.Start());  // the history is not queued a second time
  ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();
  EXPECT_EQ(Count("SELECT sn, t_time FROM units ORDER BY sn"), u"NEW-1|2,OLD-1|2,OLD-2|2");
  // 40 rows for OLD-1, 5 for OLD-2 and 3 for NEW-1.
  EXPECT_EQ(Count("SELECT count(*) FROM report_rows"), u"48");
  // One key per entry sent: the two old units plus NEW-1's five saves.
  EXPECT_EQ(Count("SELECT count(*) FROM applied_entries"), u"7");
}

TEST_F(CentralRecordsTest, TwoStationsKeepTheirOwnRowsAndAllStationsIsTheirUnion) {
  Records a, b;
  ASSERT_TRUE(a.OpenOrCreate(FilePath("a")));
  // Two separate files, one per station, sending to the same database.
  ASSERT_TRUE(b.OpenOrCreate(FilePath("b")));
  CentralRecords to_a(a.outbox, server->ConnectionString("line"), QStringLiteral("A"));
  CentralRecords to_b(b.outbox, server->ConnectionString("line"), QStringLiteral("B"));
  ASSERT_TRUE(to_a.Start());
  ASSERT_TRUE(to_b.Start());
  SaveWholeUnit(a, QStringLiteral("SAME"));
  SaveWholeUnit(a, QStringLiteral("ONLY-A"), 4);
  // Station B saves a unit with the same serial under another tester.
  ASSERT_TRUE(b.units.SaveUnitRow(Unit(QStringLiteral("SAME"), QStringLiteral("Bea"))));
  ASSERT_TRUE(b.units.SaveUnitReport(Unit(QStringLiteral("SAME"), QStringLiteral("Bea")), false, Rows(7)));
  ASSERT_TRUE(Delivered(to_a));
  ASSERT_TRUE(Delivered(to_b));
  // Rows are kept per station, so the shared serial appears once for each.
  EXPECT_EQ(Count("SELECT station, sn, test_by_p31 FROM units ORDER BY station, sn"),
            u"A|ONLY-A|O'Brien Jürgen,A|SAME|O'Brien Jürgen,B|SAME|Bea");

  // A link under station B's name still reads every station's rows.
  CentralLink all(server->ConnectionString("line"), QStringLiteral("B"));
  // A default filter selects every unit.
  const RecordsQueries::StatisticsFilter every_unit;
  const auto everything = all.Statistics(every_unit);
  ASSERT_TRUE(everything) << all.error().toStdString();
  // Each row as one string key. When no station is given the row's own station is used; the local
  // files' rows are labelled with the station that sent them. Missing minutes become -1.
  auto keys = [](const std::vector<RecordsQueries::StatisticsRow>& rows, const QString& station) {
    QStringList k;
    for (const auto& r : rows) {
      k << QStringLiteral("%1|%2|%3|%4|%5").arg(station.isEmpty() ? r.station : station, r.serial, r.tester)
               .arg(r.minutes.value_or(-1)).arg(r.times);
    }
    return k;
  };
  // What each station's own file shows, labelled with its station, is the expected union.
  QStringList union_of_both = keys(*a.queries.Statistics(every_unit), "A") + keys(*b.queries.Statistics(every_unit), "B");
  union_of_both.sort();
  // A page at a time in the list's order, and the server's totals are the whole list's.
  RecordsQueries::StatisticsFilter paged = every_unit;
  // Two rows a page; the next page starts after the last row of the previous one.
  paged.limit = 2;
  const auto first = all.Statistics(paged);
  ASSERT_TRUE(first && first->size() == 2u) << all.error().toStdString();
  paged.after = first->back();
  const auto rest = all.Statistics(paged);
  ASSERT_TRUE(rest) << all.error().toStdString();
  // The pages put together give the whole list in the same order, with nothing lost or repeated.
  EXPECT_EQ(keys(*first, {}) + keys(*rest, {}), keys(*everything, {}));
  // The totals are computed on the server, and their text must match the summary built from the
  // full list.
  const auto totals = all.StatisticsSummary(every_unit);
  ASSERT_TRUE(totals) << all.error().toStdString();
  // Three units: SAME for each station and ONLY-A.
  EXPECT_EQ(totals->units, 3);
  EXPECT_EQ(UnitStatistics::SummaryText(*totals), UnitStatistics::Summary(*everything));
  QStringList central_rows = keys(*everything, {});
  central_rows.sort();
  EXPECT_EQ(central_rows, union_of_both);
  const auto testers = all.Testers();
  // Each tester once, sorted, across both stations.
  EXPECT_EQ(testers.value_or(QStringList{}), (QStringList{"Bea", "O'Brien Jürgen"}));

  // Station B loads and reprints a unit of station A.
  EXPECT_EQ(all.StoredSerials().value_or(QStringList{}), (QStringList{"ONLY-A", "SAME"}));
  // A page at a time, from where the last one ended (letter case ignored), narrowed to what is typed.
  EXPECT_EQ(all.StoredSerials({{}, {}, 1}).value_or(QStringList{}), QStringList{"ONLY-A"});
  // The position after which the page starts is given in lower case yet still skips ONLY-A.
  EXPECT_EQ(all.StoredSerials({{}, QStringLiteral("only-a"), 1}).value_or(QStringList{}), QStringList{"SAME"});
  // "am" matches within SAME only; a limit of 0 still returns it rather than no rows.
  EXPECT_EQ(all.StoredSerials({QStringLiteral("am"), {}, 0}).value_or(QStringList{}), QStringList{"SAME"});
  // Found by a lower-case serial although the unit was saved as ONLY-A.
  const auto unit = all.StoredUnitRow(QStringLiteral("only-a"));
  ASSERT_TRUE(unit && *unit);
  EXPECT_EQ((*unit)->station, u"A");
  EXPECT_EQ((*unit)->tester_qa, u"O'Brien Jürgen");
  // The unit came from a passing report.
  EXPECT_TRUE((*unit)->pass);
  const auto rows = all.StoredReportRows(QStringLiteral("ONLY-A"));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 4u);
  // The last of the four report rows is step "4".
  EXPECT_EQ(rows->back().step, u"4");
}

TEST_F(CentralRecordsTest, AServerThatCannotBeUsedIsToldOnceAndLocalSavingGoesOn) {
  // Each case names what is changed on the server, which database the sender connects to, and the
  // text the status must show.
  struct Case {
    const char* name;
    std::function<void(PostgresServer&)> arrange;
    QString conninfo_database;
    const char* told;
  };
  ASSERT_TRUE(server->CreateDatabase("future"));
  // The second column is the oldest station version a schema version serves; 9 here, while this
  // station is 8.
  server->Query("future", "INSERT INTO schema_version VALUES (9, 9)");  // not only added to
  ASSERT_TRUE(server->CreateDatabase("past"));
  // Leaves version 1 only, so every upgrade script from 2 to 8 is named in the expected text.
  server->Query("past", "DELETE FROM schema_version WHERE version > 1; INSERT INTO schema_version VALUES (1, NULL)");
  const Case cases[] = {
      {"login refused", [](PostgresServer& s) { s.SetStationPassword("wrong"); }, "line", "password authentication failed"},
      {"no such database", [](PostgresServer&) {}, "nowhere", "database \"nowhere\" does not exist"},
      {"newer schema", [](PostgresServer&) {}, "future",
       "schema version 9 needs a newer station (version 9 or later; this one is 8)"},
      {"older schema", [](PostgresServer&) {}, "past",
       "schema version 1 is older than this station's (8): upgrade it with schema/upgrade-2.sql, then "
       "schema/upgrade-3.sql, then schema/upgrade-4.sql, then schema/upgrade-5.sql, then schema/upgrade-6.sql, "
       "then schema/upgrade-7.sql, then schema/upgrade-8.sql, in this order"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set back each time because the first case changes the password and later cases need the
    // right one.
    server->SetStationPassword(QLatin1String(PostgresServer::kStationPassword));
    c.arrange(*server);
    Records db;
    // A new file per case, named after it, so no case finds another's queued entries.
    ASSERT_TRUE(db.OpenOrCreate(FilePath(c.name)));
    CentralRecords central(db.outbox, server->ConnectionString(c.conninfo_database), QStringLiteral("A"));
    ASSERT_TRUE(central.Start());
    ASSERT_TRUE(BecameUnreachable(central));
    EXPECT_TRUE(central.StatusText().contains(QLatin1String(c.told))) << central.StatusText().toStdString();
    // The status never shows the station's password, whatever the failure.
    EXPECT_FALSE(central.StatusText().contains(QLatin1String(PostgresServer::kStationPassword)));
    // Saving locally still works while the server cannot be used.
    ASSERT_TRUE(db.units.SaveUnitReport(Unit("LOCAL"), true, Rows(2))) << db.file.error().toStdString();
    EXPECT_EQ(db.queries.StoredSerials().value_or(QStringList{}), QStringList{"LOCAL"});
  }
  // None of the four cases wrote anything to the line's database.
  EXPECT_EQ(Count("SELECT count(*) FROM units"), u"0");
}

TEST_F(CentralRecordsTest, TheUpgradeGivesTheSchemaOfANewServerAndANewerOneThatOnlyAddedServes) {
  // Version 1 as a line's server has it, upgraded by the script, against a new server.
  ASSERT_TRUE(server->CreateDatabase("upgraded", /*with_schema=*/false));
  ASSERT_TRUE(server->RunScript("upgraded", QStringLiteral(CAL_SOURCE_DIR "/schema/central-1.sql")));
  for (const char* script : {"/schema/upgrade-2.sql", "/schema/upgrade-3.sql", "/schema/upgrade-4.sql",
                             "/schema/upgrade-5.sql", "/schema/upgrade-6.sql", "/schema/upgrade-7.sql",
                             "/schema/upgrade-8.sql"}) {
    // Each upgrade in order; any failure stops the test.
    ASSERT_TRUE(server->RunScript("upgraded", QStringLiteral(CAL_SOURCE_DIR) + QLatin1String(script)));
  }
  const QString columns = "SELECT table_name, column_name, data_type, is_nullable, column_default FROM "
                          "information_schema.columns WHERE table_schema = 'public' ORDER BY 1, 2";
  // Columns, types, nullability and defaults must match a freshly created schema exactly.
  EXPECT_EQ(server->Query("upgraded", columns), server->Query("line", columns));
  EXPECT_EQ(server->Query("upgraded", "SELECT max(version) FROM schema_version"), QStringList{"8"});
  const QString functions = "SELECT routine_name, data_type FROM information_schema.routines WHERE "
                            "routine_schema = 'public' ORDER BY 1";
  // Functions and triggers are compared as well, so an upgrade that leaves one out fails here.
  EXPECT_EQ(server->Query("upgraded", functions), server->Query("line", functions));
  const QString triggers = "SELECT event_object_table, trigger_name, event_manipulation, action_timing, "
                           "action_orientation FROM information_schema.triggers ORDER BY 1, 2, 3";
  EXPECT_EQ(server->Query("upgraded", triggers), server->Query("line", triggers));

  // A later version that only added (stations_from stays 8) still takes this station's units.
  server->Query("line", "INSERT INTO schema_version VALUES (9, 8); ALTER TABLE units ADD COLUMN remark text");
  // The line database now carries version 9, which serves stations from 8 up, and an extra column
  // this station does not know.
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(FilePath("a")));
  CentralRecords central(db.outbox, server->ConnectionString("line"), QStringLiteral("A"));
  ASSERT_TRUE(central.Start());
  ASSERT_TRUE(db.units.SaveUnitReport(Unit("V4"), true, Rows(1)));
  ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();
  // The unit arrived even with the added column.
  EXPECT_EQ(Count("SELECT sn FROM units"), u"V4");
}

// The day's backup as the station copies it, a step after another.
bool CopyRecords(RecordsFile& file, const QString& path) {
  // The target is created, or emptied, first; if it cannot be opened for writing the copy is not
  // tried.
  if (QFile empty(path); !empty.open(QIODevice::WriteOnly)) return false;
  // Copies the open records file in steps of 64 until it reports done or failure.
  RecordsFile::SteppedCopy copy(file, path);
  RecordsFile::SteppedCopy::Result copied;
  while ((copied = copy.Step(64)) == RecordsFile::SteppedCopy::Result::kMore) {
  }
  // Only kDone counts as a finished copy; any other result is failure.
  return copied == RecordsFile::SteppedCopy::Result::kDone;
}

TEST_F(CentralRecordsTest, ARestoredBackupSendsItsNewSavesUnderANewFileId) {
  const QString path = FilePath("a");
  const QString backup = FilePath("backup");
  QString first_id;
  {
    Records db;
    ASSERT_TRUE(db.OpenOrCreate(path));
    CentralRecords central(db.outbox, server->ConnectionString("line"), QStringLiteral("A"));
    ASSERT_TRUE(central.Start());
    SaveWholeUnit(db, QStringLiteral("R-1"), 2);
    ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();
    // The file id as it was before the backup was taken.
    first_id = db.outbox.file_id();
    // The backup holds R-1, delivered, but not R-2, saved after it.
    ASSERT_TRUE(CopyRecords(db.file, backup));  // the day's backup
    SaveWholeUnit(db, QStringLiteral("R-2"), 2);
    ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();
  }
  // The restore as the line guide tells it: the backup copied over the file.
  ASSERT_TRUE(QFile::remove(path));
  // The backup now stands in place of the file; the file has lost R-2 and what it queued for it.
  ASSERT_TRUE(QFile::copy(backup, path));
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(path));
  CentralRecords central(db.outbox, server->ConnectionString("line"), QStringLiteral("A"));
  // Starting on the restored file gives it a new file id, so its new entries are not taken for the
  // old ones reusing their ids.
  ASSERT_TRUE(central.Start());
  for (const char* serial : {"N-1", "N-2", "N-3"}) {
    ASSERT_TRUE(db.units.SaveUnitReport(Unit(QLatin1String(serial)), true, Rows(2)));
  }
  ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();
  // R-2 remains on the server though the restored file no longer has it.
  EXPECT_EQ(Count("SELECT sn FROM units ORDER BY sn"), u"N-1,N-2,N-3,R-1,R-2");
  EXPECT_NE(db.outbox.file_id(), first_id);
  // The server records the new file as successor of the old id, for station A.
  EXPECT_EQ(Count("SELECT successor_of, station FROM file_successors"), first_id + QStringLiteral("|A"));
}

TEST_F(CentralRecordsTest, ACopiedFileIsToldByItsReusedIdsAndTakesANewOne) {
  Records a;
  ASSERT_TRUE(a.OpenOrCreate(FilePath("a")));
  // Enabled before copying, so both files carry one and the same file id.
  ASSERT_TRUE(a.outbox.Enable());
  // Closed so the copy is taken from a file not held open.
  a.Close();
  ASSERT_TRUE(QFile::copy(FilePath("a"), FilePath("b")));
  Records b;
  ASSERT_TRUE(a.OpenOrCreate(FilePath("a")));
  ASSERT_TRUE(b.OpenOrCreate(FilePath("b")));
  // The copy cannot be told from the original by its id.
  ASSERT_EQ(a.outbox.file_id(), b.outbox.file_id());
  CentralRecords to_a(a.outbox, server->ConnectionString("line"), QStringLiteral("A"));
  CentralRecords to_b(b.outbox, server->ConnectionString("line"), QStringLiteral("B"));
  ASSERT_TRUE(to_a.Start());
  ASSERT_TRUE(a.units.SaveUnitReport(Unit("FROM-A"), true, Rows(1)));
  ASSERT_TRUE(Delivered(to_a));
  // B starts only after A's entry has been applied, so B's first entry meets an id the server
  // already holds with other contents.
  ASSERT_TRUE(to_b.Start());
  ASSERT_TRUE(b.units.SaveUnitReport(Unit("FROM-B"), true, Rows(1)));  // the same entry id as FROM-A's
  ASSERT_TRUE(Delivered(to_b)) << to_b.StatusText().toStdString();
  // Both units arrived, each under its own station.
  EXPECT_EQ(Count("SELECT station, sn FROM units ORDER BY sn"), u"A|FROM-A,B|FROM-B");
  // The copy took a new file id after its reused id was found out.
  EXPECT_NE(a.outbox.file_id(), b.outbox.file_id());
}

TEST_F(CentralRecordsTest, AnEntryTheServerRefusesIsSetAsideAndTheRestArrive) {
  // A rule the server added: this client model is not taken.
  server->Query("line", "ALTER TABLE units ADD CONSTRAINT no_x CHECK (model_clt <> 'X')");
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(FilePath("a")));
  UnitRecords::UnitRow refused = Unit("P-1");
  // Only the client model differs from an accepted row.
  refused.client_model = QStringLiteral("X");
  {
    CentralRecords central(db.outbox, server->ConnectionString("line"), QStringLiteral("A"));
    QStringList told;
    QObject::connect(&central, &CentralRecords::EntriesRefused, [&](const QString& text) { told << text; });
    ASSERT_TRUE(central.Start());
    ASSERT_TRUE(db.units.SaveUnitRow(refused));                       // refused
    ASSERT_TRUE(db.units.SaveUnitRow(Unit("P-2")));                   // arrives all the same
    ASSERT_TRUE(db.units.SaveUnitRow(Unit("P-3")));
    // P-3 saved again, now with X, after its accepted row.
    ASSERT_TRUE(db.units.SaveUnitRow([] { auto u = Unit("P-3"); u.client_model = QStringLiteral("X"); return u; }()));
    // A newer save of P-3 follows, which replaces the refused X row in the outbox.
    ASSERT_TRUE(db.units.SaveUnitReport(Unit("P-3"), true, Rows(1)));  // makes P-3's refused row older
    ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();
    // P-2 and P-3 arrive although P-1 was refused before them.
    EXPECT_EQ(Count("SELECT sn FROM units ORDER BY sn"), u"P-2,P-3");
    // Two entries were refused: P-1 and P-3's X row.
    EXPECT_EQ(central.refused(), 2);
    EXPECT_EQ(central.StatusText(), u"Central records: up to date, 2 refused (not encrypted)");
    // However many batches the refusals fell in, the signal came once.
    ASSERT_EQ(told.size(), 1);  // told once
    // (Both refused entries may ride in one batch with the others, each in its own savepoint.)
    EXPECT_TRUE(told[0].contains(QRegularExpression(QStringLiteral("^[12] records refused by the central server: "))))
        << told[0].toStdString();
    // The message names the server's constraint.
    EXPECT_TRUE(told[0].contains(u"no_x"));
  }
  // The next start tries the refused entry again, but not the one a newer save replaced.
  server->Query("line", "ALTER TABLE units DROP CONSTRAINT no_x");
  // A new sender on the same file, after the constraint was dropped.
  CentralRecords central(db.outbox, server->ConnectionString("line"), QStringLiteral("A"));
  ASSERT_TRUE(central.Start());
  ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();
  // P-1 arrives with X, while P-3 keeps the model of its later save: its refused X row, replaced
  // by a newer save, is not sent again.
  EXPECT_EQ(Count("SELECT sn, model_clt FROM units ORDER BY sn"), QStringLiteral("P-1|X,P-2|Client \"A\",P-3|Client \"A\""));
  // Nothing is counted as refused after the retry.
  EXPECT_EQ(central.refused(), 0);
}

TEST_F(CentralRecordsTest, AnEntryWithTextTheServerCannotStoreIsSetAsideAndTheRestArrive) {
  // PostgreSQL text holds no NUL character; the file does.
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(FilePath("a")));
  // The tester's name holds a NUL character, which the file stores and PostgreSQL text cannot.
  ASSERT_TRUE(db.units.SaveUnitRow(Unit("NUL-1", QStringLiteral("Ann") + QChar(0) + QStringLiteral("Lee"))));
  // A second unit, saved normally, that must arrive despite the first.
  ASSERT_TRUE(db.units.SaveUnitRow(Unit("NUL-2")));
  CentralRecords central(db.outbox, server->ConnectionString("line"), QStringLiteral("A"));
  QStringList told;
  QObject::connect(&central, &CentralRecords::EntriesRefused, [&](const QString& text) { told << text; });
  ASSERT_TRUE(central.Start());
  ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();
  EXPECT_EQ(Count("SELECT sn FROM units"), u"NUL-2");
  // Only the entry with the NUL was set aside.
  EXPECT_EQ(central.refused(), 1);
  ASSERT_EQ(told.size(), 1);
  // The message names the NUL character as the reason.
  EXPECT_TRUE(told[0].contains(u"NUL character")) << told[0].toStdString();
}

// The station's clock set back an hour between two saves of one unit: the later save stays
// the newer on the server, as the order of its file's entries says.
TEST_F(CentralRecordsTest, AClockSetBackBetweenTwoSavesKeepsTheLaterSave) {
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(FilePath("clock")));
  // A wall clock the test controls, fed to the outbox below.
  QDateTime wall(QDate(2026, 12, 10), QTime(10, 0), Qt::UTC);
  // The outbox takes its time from this clock for the entries it records.
  db.outbox.set_clock([&wall] { return wall; });
  CentralRecords central(db.outbox, server->ConnectionString("line"), QStringLiteral("C"));
  ASSERT_TRUE(central.Start());
  ASSERT_TRUE(db.units.SaveUnitReport(Unit("CLOCK-1"), true, Rows(2)));
  ASSERT_TRUE(Delivered(central));
  // Set back one hour before the second save of the same unit.
  wall = wall.addSecs(-3600);
  ASSERT_TRUE(db.units.SaveUnitReport(Unit("CLOCK-1"), false, Rows(4)));
  ASSERT_TRUE(Delivered(central));
  // pass 0 is the second save's, so the later entry replaced the earlier one although its clock
  // time is an hour earlier.
  EXPECT_EQ(Count("SELECT pass, saved_at < now() FROM units WHERE station = 'C'"), u"0|t");
  // The second save's four report rows replaced the first save's two.
  EXPECT_EQ(Count("SELECT count(*) FROM report_rows WHERE station = 'C'"), u"4");
}

TEST_F(CentralRecordsTest, AnOlderSaveNeverReplacesTheNewerRowAndAReprintTakesTheLastSave) {
  Records early, late;
  ASSERT_TRUE(early.OpenOrCreate(FilePath("early")));
  ASSERT_TRUE(late.OpenOrCreate(FilePath("late")));
  CentralRecords to_a(early.outbox, server->ConnectionString("line"), QStringLiteral("A"));
  // Station Z's name sorts after A, so a tie broken by station name could not be told from the
  // later save winning.
  CentralRecords to_z(late.outbox, server->ConnectionString("line"), QStringLiteral("Z"));
  ASSERT_TRUE(to_a.Start());
  ASSERT_TRUE(to_z.Start());
  // The same unit on one day: station A first, station Z later (Z sorts after A).
  ASSERT_TRUE(early.units.SaveUnitReport(Unit("SAME-1"), true, Rows(2)));
  ASSERT_TRUE(Delivered(to_a));
  // The later save is failing and has four rows, so its row can be told apart from A's.
  ASSERT_TRUE(late.units.SaveUnitReport(Unit("SAME-1"), false, Rows(4)));
  ASSERT_TRUE(Delivered(to_z));
  CentralLink all(server->ConnectionString("line"), QStringLiteral("A"));
  // Looked up by lower-case serial across stations.
  const auto unit = all.LoadUnit(QStringLiteral("same-1"));
  ASSERT_TRUE(unit && unit->row) << all.error().toStdString();
  EXPECT_EQ(unit->row->station, u"Z");
  EXPECT_FALSE(unit->row->pass);
  // Row and report both come from Z's later save.
  EXPECT_EQ(unit->report.size(), 4u);

  // A file restored from before the outbox existed queues its old units again, undated:
  // the newer row and its points on the server stay.
  Records restored;
  // A fresh file that knows nothing of the earlier saves.
  ASSERT_TRUE(restored.OpenOrCreate(FilePath("restored")));
  UnitRecords::UnitRow older = Unit("SAME-1");
  // Dated earlier than the save the server already holds.
  older.date = QDate(2026, 12, 1);
  ASSERT_TRUE(restored.units.SaveUnitReport(older, true, Rows(7)));
  // (its new file id may take the name only once the administrator released it)
  server->Query("line", "DELETE FROM station_names WHERE station = 'Z'");
  CentralRecords again(restored.outbox, server->ConnectionString("line"), QStringLiteral("Z"));
  ASSERT_TRUE(again.Start());
  ASSERT_TRUE(Delivered(again)) << again.StatusText().toStdString();
  // Z's row keeps the later date and its failing pass; the older save did not overwrite it.
  EXPECT_EQ(Count("SELECT date_qa, pass FROM units WHERE station = 'Z'"), u"2026-12-10|0");
  // The newer save's four rows stay rather than the restored file's seven.
  EXPECT_EQ(Count("SELECT count(*) FROM report_rows WHERE station = 'Z'"), u"4");
}

TEST_F(CentralRecordsTest, AReportsReferencesFiguresAndNotesAsFoundLoadFromTheServerAsSaved) {
  ReferenceRecord references;
  references.meter = {QStringLiteral("HEWLETT-PACKARD"), QStringLiteral("34401A"), {}, QStringLiteral("11-5-2")};
  references.meter_serial = QStringLiteral("MY4");
  references.meter_cal_due = QDate(2027, 1, 31);
  references.shunt_ohms = 0.01;
  references.shunt_uncertainty = 0.02;
  references.shunt_id = QStringLiteral("SH-07");
  references.shunt_cal_due = QDate(2027, 3, 1);
  references.guarded = true;
  references.meter_certificate = QStringLiteral("DKD 4711/26");
  references.shunt_certificate = QStringLiteral("Cert ±5");
  // The voltage uncertainty is set and the current one left unset, so an unset field also goes
  // through the round trip.
  references.meter_uncertainty_v = 0.0035;  // the current one stays none
  references.thermal_emf_uv = 2.5;
  references.shunt_drift_pct = 0.005;
  // Twelve significant digits must come back exactly, since extras are compared for equality.
  references.repeatability_mv = 1.23456789012;  // all twelve digits the station keeps
  references.repeatability_ma = 0.05;
  references.report_number = QStringLiteral("L1-2026-000123");
  references.procedure = QStringLiteral("kvr-calibration 3.1");
  references.budget = 2;
  // References, an as-found report with two rows and a note, and four point figures, some with
  // missing values and one with no note.
  RecordsQueries::ReportExtras extras{references,
                                      RecordsQueries::AsFoundReport{false, true, Rows(2),
                                                                    {QStringLiteral("written: gain 1.002"), QString()}},
                                      {{"V", "1", 0.0142, 7.04225352113, 0.0358, {}},
                                       {"C", "10", 1e-5, 1234.5, -0.0005, QStringLiteral("within U")},
                                       {"FV", "2", std::nullopt, std::nullopt, std::nullopt, QStringLiteral("no U")},
                                       {"FC", "3", 0.002, 25, std::nullopt, QStringLiteral("no zone")}}};
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(FilePath("a")));
  CentralRecords central(db.outbox, server->ConnectionString("line"), QStringLiteral("A"));
  ASSERT_TRUE(central.Start());
  // The report is saved with its extras through the same save as every other report.
  ASSERT_TRUE(db.units.SaveUnitReport(Unit("FIG-1"), true, Rows(3), extras)) << db.file.error().toStdString();
  ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();
  CentralLink all(server->ConnectionString("line"), QStringLiteral("B"));
  // On failure returns empty extras, so the comparison that follows fails instead of reading an
  // empty optional.
  auto central_extras = [&](const char* serial) {
    const auto unit = all.LoadUnit(QLatin1String(serial));
    EXPECT_TRUE(unit && unit->row) << all.error().toStdString();
    return unit && unit->row ? unit->row->extras : RecordsQueries::ReportExtras{};
  };
  // The server gives back exactly what the station saved.
  EXPECT_EQ(central_extras("fig-1"), extras);
  // The station's own file gives back the same extras too.
  EXPECT_EQ(db.queries.LoadUnit(QStringLiteral("FIG-1")).value().row.value().extras, extras);  // as the station's own file

  // A station of version 5 sends the ten references it knew and no figures or notes.
  const QByteArray older = R"({"kind":"report","unit":{"SN":"V5-1","DateQA":"2026-12-10"},"rows":[["1"]],)"
                           R"("references":{"MeterMaker":"HP","MeterModel":"34401A","MeterSerial":"MY4",)"
                           R"("MeterFirmware":"11-5-2","MeterCalDue":"2027-01-31","ShuntOhms":"0.01",)"
                           R"("ShuntUncertainty":null,"ShuntId":"SH-07","ShuntCalDue":null,"DecisionRule":"simple"},)"
                           R"("as_found":{"VoltagePass":"-1","CurrentPass":null,"rows":[]}})";
  CentralLink v5(server->ConnectionString("line"), QStringLiteral("V5"));
  // A raw payload in the older layout, applied directly under file id "v5-file" and entry id 1.
  ASSERT_EQ(v5.Apply(QStringLiteral("v5-file"), 1, older), CentralLink::Applied::kApplied) << v5.error().toStdString();
  // Only the fields the older payload filled in; its null fields stay unset.
  ReferenceRecord known;
  known.meter = {QStringLiteral("HP"), QStringLiteral("34401A"), {}, QStringLiteral("11-5-2")};
  known.meter_serial = QStringLiteral("MY4");
  known.meter_cal_due = QDate(2027, 1, 31);
  known.shunt_ohms = 0.01;
  known.shunt_id = QStringLiteral("SH-07");
  // VoltagePass "-1" reads as true, while the null CurrentPass and the empty as-found rows stay
  // empty.
  EXPECT_EQ(central_extras("V5-1"), (RecordsQueries::ReportExtras{known, RecordsQueries::AsFoundReport{true, {}, {}, {}}}));

  // Saved again without them: none are left behind.
  ASSERT_TRUE(db.units.SaveUnitReport(Unit("FIG-1"), true, Rows(3)));
  ASSERT_TRUE(Delivered(central));
  // The new save removes the extras the earlier one left.
  EXPECT_EQ(central_extras("FIG-1"), RecordsQueries::ReportExtras{});
  // The point figures went with them.
  EXPECT_EQ(Count("SELECT count(*) FROM point_figures"), u"0");
}

// A unit's report rows and figures are only ever a unit's: rows of no unit are refused, and
// they follow the unit's serial number when its letter case changes and go when it goes.
TEST_F(CentralRecordsTest, AUnitsReportRowsAndFiguresBelongToItThroughARenameAndItsRemoval) {
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(FilePath("a")));
  CentralRecords central(db.outbox, server->ConnectionString("line"), QStringLiteral("A"));
  ASSERT_TRUE(central.Start());
  RecordsQueries::ReportExtras extras;
  // Two figures for one point each, saved with the report under a lower-case serial.
  extras.figures = {{"V", "1", 0.01, 4.0, 0.05, {}}, {"C", "1", 0.001, 5.0, 0.008, {}}};
  ASSERT_TRUE(db.units.SaveUnitReport(Unit("rn-1"), true, Rows(3), extras));
  // The same unit saved again with its serial in upper case.
  ASSERT_TRUE(db.units.SaveUnitRow(Unit("RN-1")));  // its number typed otherwise, later
  ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();
  // The report rows now carry the upper-case serial.
  EXPECT_EQ(Count("SELECT sn, count(*) FROM report_rows GROUP BY sn"), u"RN-1|3");
  EXPECT_EQ(Count("SELECT sn, count(*) FROM point_figures GROUP BY sn"), u"RN-1|2");
  // A row for a unit that does not exist, a figure for the old lower-case serial that no unit now
  // has, and rows moved to an unknown serial: each must fail.
  for (const char* orphan : {"INSERT INTO report_rows (station, sn, ord, step) VALUES ('A', 'NONE-1', 1, '1')",
                             "INSERT INTO point_figures (station, sn, ord, step) VALUES ('A', 'rn-1', 9, '1')",
                             "UPDATE report_rows SET sn = 'NONE-1'"}) {
    // Count returns the error text instead of rows when the statement fails.
    EXPECT_TRUE(Count(orphan).startsWith(u"error")) << orphan;
  }
  // The failed statements changed nothing.
  EXPECT_EQ(Count("SELECT (SELECT count(*) FROM report_rows) || '|' || (SELECT count(*) FROM point_figures)"), u"3|2");
  server->Query("line", "DELETE FROM units WHERE station = 'A'");
  // Removing the units removed their report rows and figures too.
  EXPECT_EQ(Count("SELECT (SELECT count(*) FROM report_rows) + (SELECT count(*) FROM point_figures)"), u"0");
}

TEST_F(CentralRecordsTest, AStationNameSpeaksForOneFileAndASerialNumberForOneUnitInAnyCase) {
  Records first, clone;
  ASSERT_TRUE(first.OpenOrCreate(FilePath("first")));
  ASSERT_TRUE(clone.OpenOrCreate(FilePath("clone")));
  CentralRecords to_first(first.outbox, server->ConnectionString("line"), QStringLiteral("Line1-A"));
  ASSERT_TRUE(to_first.Start());
  // Saved first in lower case, then in upper case below.
  ASSERT_TRUE(first.units.SaveUnitRow(Unit("ab1")));
  ASSERT_TRUE(first.units.SaveUnitRow(Unit("AB1")));  // the same unit, its number typed otherwise
  ASSERT_TRUE(first.units.SaveUnitReport(Unit("AB1"), true, Rows(2)));
  ASSERT_TRUE(Delivered(to_first)) << to_first.StatusText().toStdString();
  // One unit under the last typed case; t_time 3 counts the two row saves and the report save.
  EXPECT_EQ(Count("SELECT sn, t_time FROM units"), u"AB1|3");
  EXPECT_EQ(Count("SELECT count(*) FROM report_rows WHERE sn = 'AB1'"), u"2");

  // A cloned PC with the same StationName: refused, naming both files; its save waits.
  CentralRecords to_clone(clone.outbox, server->ConnectionString("line"), QStringLiteral("Line1-A"));
  // A second file under the same station name, as a cloned PC would have.
  ASSERT_TRUE(to_clone.Start());
  ASSERT_TRUE(clone.units.SaveUnitReport(Unit("AB1"), false, Rows(1)));
  // The clone is reported unreachable and its entry kept, not refused and set aside.
  ASSERT_TRUE(BecameUnreachable(to_clone));
  // The failure names the file id that holds the name and the one that asked for it.
  EXPECT_TRUE(to_clone.last_failure().contains(first.outbox.file_id()));
  EXPECT_TRUE(to_clone.last_failure().contains(clone.outbox.file_id()));
  EXPECT_EQ(to_clone.waiting(), 1);
  // The clone's failing report did not replace the first file's passing one.
  EXPECT_EQ(Count("SELECT pass FROM units"), u"-1");
}

TEST_F(CentralRecordsTest, TheUpgradeMergesUnitsThatDifferOnlyInCaseIntoTheNewest) {
  ASSERT_TRUE(server->CreateDatabase("old", /*with_schema=*/false));
  // The old schema, before serials were compared without case.
  ASSERT_TRUE(server->RunScript("old", QStringLiteral(CAL_SOURCE_DIR "/schema/central-1.sql")));
  server->Query("old", "INSERT INTO units (station, sn, date_qa, t_time) VALUES "
                       "('A', 'ab1', '2026-12-01', 3), ('A', 'AB1', '2026-12-05', 1), ('B', 'ab1', '2026-12-01', 1)");
  server->Query("old", "INSERT INTO report_rows (station, sn, ord, step) VALUES ('A', 'ab1', 1, '1'), ('A', 'AB1', 1, '1')");
  // The upgrade must merge A's two rows.
  ASSERT_TRUE(server->RunScript("old", QStringLiteral(CAL_SOURCE_DIR "/schema/upgrade-2.sql")));
  // The row with the newer date, AB1, is kept, while B's ab1 belongs to another station and stays.
  EXPECT_EQ(server->Query("old", "SELECT station, sn FROM units ORDER BY 1, 2"), (QStringList{"A|AB1", "B|ab1"}));
  // Only one report row is left, under AB1.
  EXPECT_EQ(server->Query("old", "SELECT station, sn FROM report_rows"), QStringList{"A|AB1"});
}

TEST_F(CentralRecordsTest, AStationLoginWritesOnlyWhatAStationSendsAndOnlyForItsOwnName) {
  // A second login for station use, beside the fixture's own.
  ASSERT_TRUE(server->AddStationLogin(QStringLiteral("line_b"), QStringLiteral("b-secret")));
  ASSERT_TRUE(server->CreateDatabase(QStringLiteral("least")));  // its schema grants the stations' role
  // Grants login line_b the right to write as station Line-B only.
  server->Query("least", "INSERT INTO station_logins VALUES ('line_b', 'Line-B')");
  const QString as_line_b = server->ConnectionString("least", QStringLiteral("line_b"));
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(FilePath("b")));
  CentralRecords central(db.outbox, as_line_b, QStringLiteral("Line-B"));
  ASSERT_TRUE(central.Start());
  SaveWholeUnit(db, QStringLiteral("LB-1"), 2);
  ASSERT_TRUE(db.eeprom.SaveBackup(QStringLiteral("LB-1"), QDateTime(QDate(2026, 12, 13), QTime(8, 0)),
                                   {{0, {"00", "01", "02", "03"}}}));
  ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();
  // The sender writes its own station's rows through this login.
  EXPECT_EQ(server->Query("least", "SELECT station, sn, t_time FROM units"), QStringList{"Line-B|LB-1|2"});

  // What no station may do, another station's report rows included.
  server->Query("least", "INSERT INTO units (station, sn) VALUES ('Line-C', 'LC-1'); "
                         "INSERT INTO report_rows (station, sn, ord, step) VALUES ('Line-C', 'LC-1', 1, '1')");
  // Connects directly as line_b to try what a station must not do.
  PGconn* station = PQconnectdb(as_line_b.toUtf8().constData());
  ASSERT_EQ(PQstatus(station), CONNECTION_OK);
  // Tables of its own session named as those the check reads do not stand in for them.
  PGresult* posing_tables = PQexec(station, "CREATE TEMP TABLE station_logins (login text, station text); "
                                            "INSERT INTO station_logins VALUES ('line_b', 'Line-C'); "
                                            "CREATE TEMP TABLE pg_roles (rolname name, rolsuper boolean)");
  // Temporary tables can be created in the session, so the statements below run with them in
  // place.
  ASSERT_EQ(PQresultStatus(posing_tables), PGRES_COMMAND_OK) << PQerrorMessage(station);
  PQclear(posing_tables);
  // Each statement must fail with SQLSTATE 42501, insufficient privilege, whatever temporary
  // tables shadow the names.
  for (const char* sql : {"DELETE FROM units", "DROP TABLE units", "UPDATE applied_entries SET digest = NULL",
                          "DELETE FROM applied_entries", "INSERT INTO public.station_logins VALUES ('line_b', 'Line-A')",
                          "DELETE FROM report_rows WHERE station = 'Line-C'",
                          "UPDATE units SET station = 'Line-B' WHERE station = 'Line-C'",
                          "UPDATE units SET model_clt = 'owned' WHERE station = 'Line-C'"}) {
    PGresult* result = PQexec(station, sql);
    // The error field is checked rather than the result status, so any other kind of failure is
    // reported with its statement.
    EXPECT_STREQ(PQresultErrorField(result, PG_DIAG_SQLSTATE), "42501") << sql;
    PQclear(result);
  }
  PQfinish(station);
  // The fixture's own connection, unlike line_b, may remove Line-C's unit.
  server->Query("least", "DELETE FROM units WHERE station = 'Line-C'");  // the administrator may

  // Under another station's name its entries are refused, set aside and told.
  Records other;
  ASSERT_TRUE(other.OpenOrCreate(FilePath("posing")));
  // Login line_b sending under the name Line-A.
  CentralRecords posing(other.outbox, as_line_b, QStringLiteral("Line-A"));
  QStringList told;
  QObject::connect(&posing, &CentralRecords::EntriesRefused, [&](const QString& text) { told << text; });
  ASSERT_TRUE(posing.Start());
  ASSERT_TRUE(other.units.SaveUnitRow(Unit("LA-1")));
  QSignalSpy changed(&posing, &CentralRecords::StatusChanged);
  while (posing.refused() == 0) ASSERT_TRUE(changed.wait(30000)) << posing.StatusText().toStdString();
  // The refusal was told once.
  ASSERT_EQ(told.size(), 1);
  // The message names the station the login may not write for.
  EXPECT_TRUE(told[0].contains(u"may not write for station Line-A")) << told[0].toStdString();
  // Only Line-B's unit is on the server.
  EXPECT_EQ(server->Query("least", "SELECT count(*) FROM units"), QStringList{"1"});
}

TEST_F(CentralRecordsTest, TheSenderRunsOverTcpWithTlsAndTheStatusSaysSo) {
  // The server may be unable to offer TLS; its reason is printed with the failure.
  ASSERT_TRUE(server->EnableTls()) << server->unavailable().toStdString();
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(FilePath("a")));
  // A TCP connection string rather than the socket one, so TLS can be used.
  CentralRecords central(db.outbox, server->TcpConnectionString("line"), QStringLiteral("A"));
  ASSERT_TRUE(central.Start());
  SaveWholeUnit(db, QStringLiteral("TLS-1"), 2);
  ASSERT_TRUE(Delivered(central)) << central.StatusText().toStdString();
  // The status shows the connection is encrypted.
  EXPECT_EQ(central.StatusText(), u"Central records: up to date (TLS)");
  EXPECT_EQ(Count("SELECT sn FROM units"), u"TLS-1");
}

TEST(CentralConfigTest, ConnectionStringsThatCannotBeUsedAreNamed) {
  // A usable connection string gives an empty message.
  EXPECT_EQ(CentralLink::CheckConnectionString("host=records.line dbname=calibration user=station sslmode=verify-full"),
            QString());
  // A keyword with no value cannot be read.
  EXPECT_TRUE(CentralLink::CheckConnectionString("host=records.line dbname").startsWith(u"CentralDB cannot be read"));
  // An unknown keyword cannot be read either.
  EXPECT_TRUE(CentralLink::CheckConnectionString("host=x colour=blue").startsWith(u"CentralDB cannot be read"));
  // A connection string holding a password is named as such.
  EXPECT_TRUE(CentralLink::CheckConnectionString("host=x user=s password=secret").contains(u"holds a password"));

  // CRLF line endings; the CentralDB value keeps its own "=" signs and spaces, and the station
  // name keeps its spaces and slash.
  const ConfigReadResult read = ParseCalibrationIni(
      "CentralDB = host=records.line dbname=calibration user=station\r\nStationName = Line 2 / A\r\n");
  EXPECT_EQ(read.config.central_db, u"host=records.line dbname=calibration user=station");
  EXPECT_EQ(read.config.station_name, u"Line 2 / A");
  EXPECT_TRUE(read.warnings.isEmpty());
  // A comma in the value: the setting is dropped and one warning given.
  const ConfigReadResult cut = ParseCalibrationIni("CentralDB = host=a,b dbname=c user=d\r\n");
  EXPECT_EQ(cut.config.central_db, QString());
  ASSERT_EQ(cut.warnings.size(), 1);
  EXPECT_TRUE(cut.warnings[0].contains(u"cut short at a comma"));
  // A known key beside its columns is warned about; the usual "key = value" layout is not.
  const ConfigReadResult misplaced = ParseCalibrationIni("VLimit_InUp=0.3\nVLimit_OutUp=1.5\nVLimit_InDn = -0.07\n");
  // The two lines written as key=value without spaces are warned about; the third, with spaces, is
  // not.
  EXPECT_EQ(misplaced.warnings.size(), 2);
}

}  // namespace
}  // namespace cal
