/*
 * Checks how Records::OpenOrCreate treats the station's records file. A first open builds the
 * tables and seeds 160 address rows, and a later open adds nothing and saves with synchronous
 * FULL. A wrong password or a file that is not a database fails without changing a byte, while an
 * empty file is built as if new. The schema refuses bad sizes and types, and query indexes that
 * were dropped come back on the next open. Most tests close Records, then read the file through
 * RawRecordsFile to see what reached the disk.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>

#include "records/records.h"
#include "support/records_folder.h"

namespace cal {
namespace {

using test::RecordsFolderTest;
using RawDb = test::RawRecordsFile;

TEST_F(RecordsFolderTest, FirstStartCreatesTheTablesAndSeedRows) {
  Records db;
  // The streamed error text is printed only when the open fails, so its cause shows in the test
  // log.
  ASSERT_TRUE(db.OpenOrCreate(Path())) << db.file.error().toStdString();
  db.Close();
  RawDb raw(Path(), "wkwk");
  EXPECT_EQ(raw.Column("SELECT count(*) FROM tb1"), u"160");
  // SQLite table names ignore case, so tb1 and TB1 are the same table; every seeded row must have
  // all four ED columns at '00'.
  EXPECT_EQ(raw.Column("SELECT count(*) FROM TB1 WHERE ED1='00' AND ED2='00' AND ED3='00' AND "
                       "ED4='00'"),
            u"160");
  QStringList addresses;
  for (int i = 0; i < 160; ++i) addresses << QString::number(i);
  // Column joins a result's values with commas, so the expected text is "0,1,2,…,159": one row per
  // address in rowid order.
  EXPECT_EQ(raw.Column("SELECT \"Add\" FROM TB1 ORDER BY rowid"), addresses.join(u','));
  // Column 1 of table_info is the column name, so this pins both the names and their order.
  EXPECT_EQ(raw.Column("PRAGMA table_info(TB1)", 1), u"Add,ED1,ED2,ED3,ED4");
  EXPECT_EQ(raw.Column("SELECT count(*) FROM sns"), u"0");
  EXPECT_EQ(raw.Column("SELECT count(*) FROM report"), u"0");
  EXPECT_EQ(raw.Column("PRAGMA table_info(SNs)", 1),
            u"SN,ModelClt,MaxV,MaxC,TEquipment,AmbientTemp,TestByP31,TestByQA,DateP31,DateQA,"
            "Pass,CTimeD,CTimeV,CTimeC,TTime");
  EXPECT_EQ(raw.Column("PRAGMA table_info(REPORT)", 1), u"SN,Step,SV,DV,OV,SC,DC,OC");
}

TEST_F(RecordsFolderTest, SecondStartAddsNothing) {
  {
    Records db;
    ASSERT_TRUE(db.OpenOrCreate(Path()));
  }
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(Path()));
  // Each save is on the disk when it returns (FULL, 2), on the station's own connection.
  QStringList synchronous;
  ASSERT_TRUE(db.file.ReadRows("Reading the sync mode", "PRAGMA synchronous", {},
                               [&](const RecordsFile::Statement& row) { synchronous << row.Text(0); }));
  EXPECT_EQ(synchronous, QStringList{"2"});
  db.Close();
  // A second open must not seed again: the count stays 160, not 320.
  EXPECT_EQ(RawDb(Path(), "wkwk").Column("SELECT count(*) FROM TB1"), u"160");
}

TEST_F(RecordsFolderTest, AnotherPasswordFailsAndLeavesTheFileAlone) {
  {
    Records db;
    ASSERT_TRUE(db.OpenOrCreate(Path()));
  }
  // The hash is taken before the failing open, so any write made during it would change the
  // comparison below.
  const QByteArray before = FileHash();
  Records db;
  EXPECT_FALSE(db.OpenOrCreate(Path(), QStringLiteral("other")));
  EXPECT_FALSE(db.file.IsOpen());
  EXPECT_TRUE(db.file.error().contains(Path())) << db.file.error().toStdString();
  EXPECT_TRUE(db.file.error().contains(u"not a database")) << db.file.error().toStdString();
  EXPECT_EQ(FileHash(), before);
  // Column gives back text beginning with "error" when its statement fails, so the other password
  // cannot read the file either.
  EXPECT_TRUE(RawDb(Path(), "other").Column("SELECT count(*) FROM TB1").startsWith(u"error"));
}

TEST_F(RecordsFolderTest, AFileThatIsNotADatabaseIsNeverOverwritten) {
  QFile file(Path());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // 4096 bytes of 'x' carry no SQLite header, so the open must fail rather than rebuild the file
  // in place.
  file.write(QByteArray(4096, 'x'));
  file.close();
  const QByteArray before = FileHash();
  Records db;
  EXPECT_FALSE(db.OpenOrCreate(Path()));
  EXPECT_FALSE(db.file.error().isEmpty());
  EXPECT_EQ(FileHash(), before);
}

TEST_F(RecordsFolderTest, AnEmptyFileLeftByAnUnfinishedStartIsBuilt) {
  QFile file(Path());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(Path())) << db.file.error().toStdString();
  db.Close();
  EXPECT_EQ(RawDb(Path(), "wkwk").Column("SELECT count(*) FROM TB1"), u"160");
}

TEST_F(RecordsFolderTest, TheEngineEnforcesSizesAndTypes) {
  {
    Records db;
    ASSERT_TRUE(db.OpenOrCreate(Path()));
  }
  RawDb raw(Path(), "wkwk");
  const struct {
    const char* sql;
    bool accepted;
  } cases[] = {
      {"INSERT INTO SNs (SN) VALUES ('1234567890123456')", true},
      {"INSERT INTO SNs (SN) VALUES ('12345678901234567')", false},  // 17 characters
      {"INSERT INTO SNs (SN) VALUES ('')", false},                   // zero-length text
      {"INSERT INTO SNs (SN, TTime) VALUES ('A', 32767)", true},
      {"INSERT INTO SNs (SN, TTime) VALUES ('A', 32768)", false},
      {"INSERT INTO SNs (SN, TTime) VALUES ('A', 'x')", false},
      {"INSERT INTO SNs (SN, DateP31) VALUES ('A', '2026-12-12')", true},
      {"INSERT INTO SNs (SN, DateP31) VALUES ('A', '12/12/2026')", false},
      {"INSERT INTO SNs (SN, CTimeD) VALUES ('A', 1.25)", true},
      {"INSERT INTO REPORT (SN, Step) VALUES ('A', '1000')", false},
      {"INSERT INTO TB1 VALUES (160, '00', '00', '00', '000')", false},
  };
  for (const auto& c : cases) {
    // Column returns an empty string for a statement that succeeds and yields no rows. For
    // example, a 16-character SN is accepted and a 17-character one refused, and TTime 32767 is
    // accepted while 32768 is refused.
    EXPECT_EQ(raw.Column(c.sql).isEmpty(), c.accepted) << c.sql;
  }
}

TEST_F(RecordsFolderTest, AnOlderFileGetsTheQueryIndexesWhenOpened) {
  {
    Records db;
    ASSERT_TRUE(db.OpenOrCreate(Path()));
  }
  const QByteArray kIndexes = "SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name";
  const QString all = RawDb(Path(), "wkwk").Column(kIndexes);
  EXPECT_EQ(
      all,
      u"REPORT_FirstStep,REPORT_SN,ReportHistory_Meter,ReportHistory_Shunt,SNs_DateP31,SNs_ModelClt,SNs_SN,"
      u"SNs_Statistics,SNs_StatisticsDays,SNs_TestByP31");
  // With the indexes gone the file looks older; the next open must bring back the same ten names.
  DropIndexes();
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(Path())) << db.file.error().toStdString();
  EXPECT_EQ(RawDb(Path(), "wkwk").Column(kIndexes), all);
}

}  // namespace
}  // namespace cal
