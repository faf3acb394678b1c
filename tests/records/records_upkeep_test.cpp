#include "records/records_upkeep.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "base/gui_event_pump.h"
#include "records/records.h"
#include "support/records_folder.h"
#include "support/scripted_transport.h"
#include "virtual_event_pump.h"

namespace cal {
namespace {

// The records of a station that has made some units, the day's check and backup run in
// steps of virtual time (or on a thread of their own), and saves through the station's own
// connection, gated by the check as the station's are.
class RecordsUpkeepTest : public test::RecordsFolderTest {
 protected:
  static constexpr int kPages = 8;  // a step: the fixture's file takes a few dozen

  void SetUp() override {
    {
      Records made;
      ASSERT_TRUE(made.OpenOrCreate(Path()));
      for (int unit = 0; unit < 60; ++unit) ASSERT_TRUE(Save(made, QStringLiteral("U-%1").arg(unit)));
    }
    pump.background_step_seconds = 1.0;
    ASSERT_TRUE(records.OpenOrCreate(Path(), QLatin1String(RecordsFile::kPassword), {}, RecordsFile::Check::kLater));
    records.file.set_write_gate([this] { return upkeep->AwaitCheck([this](const QString& why) { notices << why; }); });
  }

  static bool Save(Records& into, const QString& serial) {
    std::vector<RecordsQueries::ReportRow> rows;
    for (int step = 1; step <= 40; ++step) rows.push_back({QString::number(step), QStringLiteral("1.0"), {}, {}, {}, {}, {}});
    return into.units.SaveUnitReport({serial, {}, {}, {}, {}, {}, {}, QDate(2026, 3, 7)}, true, rows);
  }
  bool Start() {
    QString why;
    RecordsUpkeep::Events events;
    events.refused = [this](const QString& text, bool) { told << text; };
    events.not_backed_up = [this](const QString& text) { told << text; };
    return upkeep->Start(records.file, QLatin1String(RecordsFile::kPassword), Backups().path(), QDate(2026, 3, 7), events,
                         &why);
  }
  QDir Backups() const { return QDir(QDir(folder.path()).filePath(QStringLiteral("Backups"))); }
  QString TodaysBackup() const { return Backups().filePath(QStringLiteral("Calibration-2026-03-07.dt")); }
  void RunUntil(RecordsUpkeep::Phase phase) {
    for (int i = 0; i < 1000 && upkeep->phase() != phase; ++i) pump.WaitUntil(pump.Now() + 1.0);
  }

  VirtualEventPump pump;
  RunFlags flags;
  Waiter waiter{pump, flags, test::EndProgramForTest};
  Records records;  // (outlives the copy that reads through it)
  std::unique_ptr<RecordsUpkeep> upkeep = std::make_unique<RecordsUpkeep>(pump.NewRunner(), waiter, kPages);
  QStringList notices;
  QStringList told;
};

TEST_F(RecordsUpkeepTest, ASaveBeforeTheCheckHasPassedWaitsForItThenLands) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(upkeep->StatusText(), u"Checking the records file…");
  const double asked = pump.Now();
  ASSERT_TRUE(Save(records, QStringLiteral("EARLY-1"))) << records.file.error().toStdString();
  EXPECT_GE(pump.Now(), asked + 1.0);  // the check's step came first
  EXPECT_EQ(upkeep->phase(), RecordsUpkeep::Phase::kBackingUp);
  ASSERT_FALSE(notices.isEmpty());
  EXPECT_TRUE(notices.first().startsWith(u"Waiting for the check of the records file")) << notices.first().toStdString();
  EXPECT_TRUE(notices.last().isEmpty());  // and the status line is given back
  RunUntil(RecordsUpkeep::Phase::kDone);
  EXPECT_TRUE(told.isEmpty()) << told.join(u" / ").toStdString();
  EXPECT_EQ(test::RawRecordsFile(Path()).Column("SELECT count(*) FROM SNs WHERE SN = 'EARLY-1'"), u"1");
  EXPECT_EQ(test::RawRecordsFile(TodaysBackup()).Column("SELECT count(*) FROM SNs"), u"61");
}

TEST_F(RecordsUpkeepTest, ASaveDuringTheBackupLandsAtOnceAndTheBackupIsWhole) {
  ASSERT_TRUE(Start());
  RunUntil(RecordsUpkeep::Phase::kBackingUp);
  pump.WaitUntil(pump.Now() + 3.0);  // a few steps copied
  ASSERT_EQ(upkeep->phase(), RecordsUpkeep::Phase::kBackingUp);
  EXPECT_TRUE(upkeep->StatusText().startsWith(u"Backing up the records file… ")) << upkeep->StatusText().toStdString();
  const double asked = pump.Now();
  ASSERT_TRUE(Save(records, QStringLiteral("DURING-1"))) << records.file.error().toStdString();
  EXPECT_EQ(pump.Now(), asked);  // no wait
  RunUntil(RecordsUpkeep::Phase::kDone);
  EXPECT_TRUE(told.isEmpty()) << told.join(u" / ").toStdString();
  test::RawRecordsFile backup(TodaysBackup());
  EXPECT_EQ(backup.Column("PRAGMA integrity_check"), u"ok");
  EXPECT_EQ(backup.Column("SELECT count(*) FROM SNs"), u"61");
  EXPECT_EQ(backup.Column("SELECT count(*) FROM REPORT WHERE SN = 'DURING-1'"), u"40");
  EXPECT_EQ(Backups().entryList(QDir::Files), QStringList{"Calibration-2026-03-07.dt"});
}

TEST_F(RecordsUpkeepTest, ACloseDuringTheBackupLeavesNoPartialCopyAndTheNextStartMakesIt) {
  ASSERT_TRUE(Start());
  RunUntil(RecordsUpkeep::Phase::kBackingUp);
  pump.WaitUntil(pump.Now() + 2.0);
  ASSERT_EQ(upkeep->phase(), RecordsUpkeep::Phase::kBackingUp);
  ASSERT_FALSE(Backups().entryList(QDir::Files).isEmpty());  // the copy under way
  upkeep->Stop();
  EXPECT_TRUE(Backups().entryList(QDir::Files).isEmpty());
  pump.WaitUntil(pump.Now() + 5.0);  // nothing of it runs on
  EXPECT_TRUE(Backups().entryList(QDir::Files).isEmpty());

  // A station killed during its copy leaves one behind: the next start removes it.
  QFile left(Backups().filePath(QStringLiteral("Calibration.dt.k1ll3d.partial")));
  ASSERT_TRUE(left.open(QIODevice::WriteOnly));
  left.close();
  ASSERT_TRUE(Start());
  RunUntil(RecordsUpkeep::Phase::kDone);
  EXPECT_EQ(Backups().entryList(QDir::Files), QStringList{"Calibration-2026-03-07.dt"});
  EXPECT_EQ(test::RawRecordsFile(TodaysBackup()).Column("SELECT count(*) FROM SNs"), u"60");
}

// The check's result stays told once the status line has nothing more to say of it.
TEST_F(RecordsUpkeepTest, TheChecksResultIsToldInWordsAfterTheStatusLineHasForgottenIt) {
  EXPECT_EQ(upkeep->CheckResult(), u"not run");
  ASSERT_TRUE(Start());
  EXPECT_EQ(upkeep->CheckResult(), u"running");
  RunUntil(RecordsUpkeep::Phase::kDone);
  EXPECT_EQ(upkeep->StatusText(), QString());
  EXPECT_EQ(upkeep->CheckResult(), u"passed");

  // The second half of the file damaged: the next check refuses it and says why.
  QFile file(Path());
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.seek(file.size() / 2));
  file.write(QByteArray(file.size() / 2, 'Z'));
  file.close();
  ASSERT_TRUE(Start());
  RunUntil(RecordsUpkeep::Phase::kRefused);
  ASSERT_EQ(told.size(), 1);
  EXPECT_EQ(upkeep->CheckResult(), QStringLiteral("refused: ") + told.first());
}

TEST_F(RecordsUpkeepTest, OnAThreadOfItsOwnTheCheckAndTheBackupEndInTheWindowsEvents) {
  GuiEventPump events;
  Waiter window(events, flags, test::EndProgramForTest);
  upkeep = std::make_unique<RecordsUpkeep>(events.NewRunner(), window);
  ASSERT_TRUE(Start());
  // The first save waits for the check as the window's events run.
  ASSERT_TRUE(Save(records, QStringLiteral("THREAD-1"))) << records.file.error().toStdString();
  window.WaitFor([this] { return upkeep->phase() == RecordsUpkeep::Phase::kDone; }, window.Now(), 60.0f);
  ASSERT_EQ(upkeep->phase(), RecordsUpkeep::Phase::kDone);
  EXPECT_TRUE(told.isEmpty()) << told.join(u" / ").toStdString();
  EXPECT_EQ(test::RawRecordsFile(TodaysBackup()).Column("PRAGMA integrity_check"), u"ok");
}

TEST_F(RecordsUpkeepTest, ACloseInsideASaveEndsTheBackupOnItsThreadAtOnce) {
  GuiEventPump events;
  Waiter window(events, flags, test::EndProgramForTest);
  upkeep = std::make_unique<RecordsUpkeep>(events.NewRunner(), window, /*pages_per_step=*/1);
  ASSERT_TRUE(Start());
  window.WaitFor([this] { return upkeep->phase() != RecordsUpkeep::Phase::kChecking; }, window.Now(), 60.0f);
  ASSERT_EQ(upkeep->phase(), RecordsUpkeep::Phase::kBackingUp);
  // The station closes while a save holds the connection (one waiting for another program's
  // lock lets the window's events run): the copy's thread must not wait for that save.
  ASSERT_TRUE(records.file.InTransaction("Closing inside a save", [&] {
    upkeep->Stop();
    return true;
  }));
  EXPECT_EQ(upkeep->phase(), RecordsUpkeep::Phase::kIdle);
  EXPECT_TRUE(Backups().entryList(QDir::Files).isEmpty());
}

}  // namespace
}  // namespace cal
