/*
 * Tests a heartbeat that reports a station's status to a central line database, checking the row
 * it writes, when its beats go out and how failures are handled. The fixture builds a sample
 * in-stage status, waits on the Answered signal for each beat's outcome, and reads the status back
 * as one bar-separated line. The cases cover changes held back under a long spacing and flushed by
 * Close, a state returning while a beat is in flight, a stopped server leaving local saves
 * untouched, and a beat refused under another station's name.
 */
#include "central/station_heartbeat.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "central/central_records.h"
#include "records/records.h"
#include "support/line_server_test.h"

namespace cal {
namespace {

class StationHeartbeatTest : public test::LineServerTest {
 protected:
  // Fixed serial, backlog 2 and a single meter reference, so Row's first-reference column reads
  // MY-A whatever stage and progress are passed.
  static StationStatus InStage(int stage, double progress) {
    StationStatus status;
    status.state = QStringLiteral("stage");
    status.serial = QStringLiteral("HB-1");
    status.stage = stage;
    status.progress = progress;
    status.backlog = 2;
    status.references = R"([{"kind":"meter","id":"MY-A","due":"2027-06-30"}])";
    return status;
  }
  // The next beat's outcome, waited for on the heartbeat's signal.
  static std::optional<bool> Answer(StationHeartbeat& heartbeat) {
    QSignalSpy answered(&heartbeat, &StationHeartbeat::Answered);
    // Thirty seconds without a signal gives nullopt, which fails the ASSERT_EQ against true or
    // false instead of hanging the test.
    if (!answered.wait(30000)) return std::nullopt;
    return answered.first().first().toBool();
  }
  // Takes only the first reference's id out of the JSON, so each expectation stays a single
  // bar-separated line; silent reads back as f.
  QStringList Row() const {
    return server->Query("line", "SELECT station, host, version, state, serial, stage, progress, backlog, "
                                 "refs->0->>'id', silent FROM line_status");
  }
};

TEST_F(StationHeartbeatTest, AChangeIsSentAtOnceTheNextOnesTogetherAndClosedAtTheEnd) {
  // A spacing no test outlasts: every change after the first waits for the next beat.
  StationHeartbeat heartbeat(server->ConnectionString("line"), QStringLiteral("A"), QStringLiteral("host-a"),
                             QStringLiteral("3.2"), /*spacing_ms=*/3600000);
  heartbeat.Update(InStage(1, 0.0));
  ASSERT_EQ(Answer(heartbeat), true) << heartbeat.last_failure().toStdString();
  EXPECT_EQ(Row(), QStringList{"A|host-a|3.2|stage|HB-1|1|0|2|MY-A|f"});
  // Both changes fall inside the hour-long spacing, so once events have run only the first beat
  // counts as sent.
  heartbeat.Update(InStage(1, 0.5));
  heartbeat.Update(InStage(2, 0.1));
  QCoreApplication::processEvents();
  EXPECT_EQ(heartbeat.sent(), 1);
  // Close sends the pending change as the closed state, raising sent to 2; stage and progress come
  // back empty while serial, backlog and reference remain.
  heartbeat.Close();
  EXPECT_EQ(heartbeat.sent(), 2);
  EXPECT_EQ(Row(), QStringList{"A|host-a|3.2|closed|HB-1|||2|MY-A|f"});
}

TEST_F(StationHeartbeatTest, AStateBackToTheOneSentWhileAnotherIsUnderWayFollowsIt) {
  StationHeartbeat heartbeat(server->ConnectionString("line"), QStringLiteral("A"), {}, {}, /*spacing_ms=*/0);
  heartbeat.Update(InStage(1, 0.0));
  ASSERT_EQ(Answer(heartbeat), true) << heartbeat.last_failure().toStdString();
  heartbeat.Update(InStage(2, 0.0));  // under way until its answer is taken
  // Equal to the last sent state, yet it must still go out after the stage 2 beat or the row would
  // stay at stage 2; hence two answers are awaited.
  heartbeat.Update(InStage(1, 0.0));
  ASSERT_EQ(Answer(heartbeat), true);
  ASSERT_EQ(Answer(heartbeat), true);
  EXPECT_EQ(server->Query("line", "SELECT stage FROM station_status"), QStringList{"1"});
}

TEST_F(StationHeartbeatTest, AServerAwayDropsTheBeatAndTheStationSavesAsBefore) {
  QTemporaryDir folder;
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(QDir(folder.path()).filePath("a.dt")));
  CentralRecords central(db.outbox, server->ConnectionString("line"), QStringLiteral("A"));
  ASSERT_TRUE(central.Start());
  StationHeartbeat heartbeat(server->ConnectionString("line"), QStringLiteral("A"), {}, {});
  // Stopped before the first update, so that beat can only fail and be counted as dropped.
  ASSERT_TRUE(server->Stop(/*immediate=*/true));
  heartbeat.Update(InStage(3, 1.0));
  ASSERT_EQ(Answer(heartbeat), false);
  EXPECT_EQ(heartbeat.dropped(), 1);
  EXPECT_FALSE(heartbeat.last_failure().isEmpty());
  ASSERT_TRUE(db.units.SaveUnitReport({QStringLiteral("HB-1"), {}, QStringLiteral("20"), QStringLiteral("10"), {}, {},
                                       QStringLiteral("QA1"), QDate(2026, 12, 14)},
                                      true, {{"1", "1.00", "1.00", "1.00", "0.10", "0.100", "0.100"}}))
      << db.file.error().toStdString();
  // The outbox holds one entry, so the failed beat left nothing in the local database.
  EXPECT_EQ(db.outbox.Count(), 1);  // the save, and nothing of the beat
  heartbeat.Close();                // not waited for: the server failed the last beat
  EXPECT_EQ(heartbeat.sent(), 0);
}

TEST_F(StationHeartbeatTest, ABeatUnderAnotherStationsNameIsRefused) {
  ASSERT_TRUE(server->AddStationLogin(QStringLiteral("line_b"), QStringLiteral("b-secret")));
  ASSERT_TRUE(server->CreateDatabase(QStringLiteral("least")));
  server->Query("least", "INSERT INTO station_logins VALUES ('line_b', 'Line-B')");
  // Logs in as line_b, which the least database maps to Line-B, while claiming Line-A; the
  // server's refusal leaves station_status empty.
  StationHeartbeat posing(server->ConnectionString("least", QStringLiteral("line_b")), QStringLiteral("Line-A"), {}, {});
  posing.Update(InStage(1, 0.0));
  ASSERT_EQ(Answer(posing), false);
  EXPECT_TRUE(posing.last_failure().contains(u"may not write for station Line-A")) << posing.last_failure().toStdString();
  EXPECT_EQ(server->Query("least", "SELECT count(*) FROM station_status"), QStringList{"0"});
}

}  // namespace
}  // namespace cal
