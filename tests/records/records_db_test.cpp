/*
 * Tests RecordsDb's opening and creation of the records file with SQL run on a separate raw
 * connection opened with a key. The first open builds the three tables and 160 seeded TB1 rows,
 * and a second open adds none. A wrong key or a non-database file fails and leaves the file's
 * bytes unchanged, checked by SHA-256 hash. An empty file is built like a new one. The engine
 * itself refuses values that break the column rules, and the client-model lookup and update are
 * checked.
 */
#include "records/records_db.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/records_file.h"

namespace cal {
namespace {

using RawDb = test::RecordsFile;

class RecordsDbTest : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary folder, so the file starts out absent.
  QString Path() const { return QDir(folder.path()).filePath(QStringLiteral("Calibration.dt")); }
  // Hashes the whole file so a failed open can be shown to have written nothing.
  QByteArray FileHash() const {
    QFile f(Path());
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
  }
  QTemporaryDir folder;
};

TEST_F(RecordsDbTest, FirstStartCreatesTheTablesAndSeedRows) {
  RecordsDb db;
  ASSERT_TRUE(db.OpenOrCreate(Path())) << db.error().toStdString();
  db.Close();
  RawDb raw(Path(), "wkwk");
  // The lower-case table name finds TB1, since SQL table names ignore case.
  EXPECT_EQ(raw.Column("SELECT count(*) FROM tb1"), u"160");
  EXPECT_EQ(raw.Column("SELECT count(*) FROM TB1 WHERE ED1='00' AND ED2='00' AND ED3='00' AND "
                      "ED4='00'"), u"160");
  QStringList addresses;
  for (int i = 0; i < 160; ++i) addresses << QString::number(i);
  // Add is quoted because it is an SQL keyword; Column joins the rows with commas, so addresses 0
  // to 159 in rowid order give "0,1,...,159".
  EXPECT_EQ(raw.Column("SELECT \"Add\" FROM TB1 ORDER BY rowid"), addresses.join(u','));
  EXPECT_EQ(raw.Column("PRAGMA table_info(TB1)", 1), u"Add,ED1,ED2,ED3,ED4");
  EXPECT_EQ(raw.Column("SELECT count(*) FROM sns"), u"0");
  EXPECT_EQ(raw.Column("SELECT count(*) FROM report"), u"0");
  EXPECT_EQ(raw.Column("PRAGMA table_info(SNs)", 1),
            u"SN,ModelClt,MaxV,MaxC,TEquipment,AmbientTemp,TestByP31,TestByQA,DateP31,DateQA,"
            "Pass,CTimeD,CTimeV,CTimeC,TTime");
  EXPECT_EQ(raw.Column("PRAGMA table_info(REPORT)", 1),
            u"SN,Step,SV,DV,OV,SC,DC,OC");
}

TEST_F(RecordsDbTest, SecondStartAddsNothing) {
  {
    RecordsDb db;
    ASSERT_TRUE(db.OpenOrCreate(Path()));
  }
  RecordsDb db;
  ASSERT_TRUE(db.OpenOrCreate(Path()));
  db.Close();
  EXPECT_EQ(RawDb(Path(), "wkwk").Column("SELECT count(*) FROM TB1"), u"160");
}

TEST_F(RecordsDbTest, AnotherPasswordFailsAndLeavesTheFileAlone) {
  {
    RecordsDb db;
    ASSERT_TRUE(db.OpenOrCreate(Path()));
  }
  const QByteArray before = FileHash();
  RecordsDb db;
  EXPECT_FALSE(db.OpenOrCreate(Path(), QStringLiteral("other")));
  EXPECT_FALSE(db.IsOpen());
  // The error names the file and carries the engine's "not a database" text.
  EXPECT_TRUE(db.error().contains(Path())) << db.error().toStdString();
  EXPECT_TRUE(db.error().contains(u"not a database")) << db.error().toStdString();
  EXPECT_EQ(FileHash(), before);
  // The other key cannot read the file either, so the failed open did not re-key it.
  EXPECT_TRUE(RawDb(Path(), "other").Column("SELECT count(*) FROM TB1").startsWith(u"error"));
}

TEST_F(RecordsDbTest, AFileThatIsNotADatabaseIsNeverOverwritten) {
  QFile file(Path());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(4096, 'x'));
  file.close();
  const QByteArray before = FileHash();
  RecordsDb db;
  EXPECT_FALSE(db.OpenOrCreate(Path()));
  EXPECT_FALSE(db.error().isEmpty());
  EXPECT_EQ(FileHash(), before);
}

TEST_F(RecordsDbTest, AnEmptyFileLeftByAnUnfinishedStartIsBuilt) {
  QFile file(Path());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  RecordsDb db;
  ASSERT_TRUE(db.OpenOrCreate(Path())) << db.error().toStdString();
  db.Close();
  EXPECT_EQ(RawDb(Path(), "wkwk").Column("SELECT count(*) FROM TB1"), u"160");
}

TEST_F(RecordsDbTest, TheEngineEnforcesSizesAndTypes) {
  {
    RecordsDb db;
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
    // Column returns an empty string when the engine accepts a statement and error text otherwise.
    // The cases cover the 16-character serial limit, empty text, 32767 as the largest count,
    // ISO-form dates only and the step and TB1 bounds.
    EXPECT_EQ(raw.Column(c.sql).isEmpty(), c.accepted) << c.sql;
  }
}

TEST_F(RecordsDbTest, ClientModelLookUpTakesAnySerialNumberAsData) {
  RecordsDb db;
  ASSERT_TRUE(db.OpenOrCreate(Path()));
  {
    RawDb raw(Path(), "wkwk");
    ASSERT_EQ(raw.Column("INSERT INTO SNs (SN, ModelClt) VALUES ('AB''12', 'PSX-20'), "
                        "('N1', NULL), ('N1', 'second')"), QString());
  }
  // The serial with an apostrophe is found in either letter case.
  EXPECT_EQ(db.ClientModelOf(QStringLiteral("AB'12")), QStringLiteral("PSX-20"));
  EXPECT_EQ(db.ClientModelOf(QStringLiteral("ab'12")), QStringLiteral("PSX-20"));
  // With two N1 rows the first one decides, and its NULL model gives nullopt.
  EXPECT_EQ(db.ClientModelOf(QStringLiteral("N1")), std::nullopt);  // the first row is null
  EXPECT_EQ(db.ClientModelOf(QStringLiteral("' OR '1'='1")), std::nullopt);
  EXPECT_EQ(db.ClientModelOf(QStringLiteral("X")), std::nullopt);
}

TEST_F(RecordsDbTest, AClientModelUpdateTellsARefusalFromAMissingRow) {
  RecordsDb db;
  ASSERT_TRUE(db.OpenOrCreate(Path()));
  // Updating a serial with no row changes nothing and still returns true, so a false return means
  // the engine refused the update.
  EXPECT_TRUE(db.UpdateClientModel(QStringLiteral("NONE"), QStringLiteral("C-1")));  // nothing to do
  ASSERT_TRUE(db.SaveUnitRow({QStringLiteral("U1"), QStringLiteral("C-1"), {}, {}, {}, {}, {}, QDate(2026, 3, 7)}));
  EXPECT_TRUE(db.UpdateClientModel(QStringLiteral("U1"), QStringLiteral("C-2")));
  EXPECT_EQ(db.ClientModelOf(QStringLiteral("U1")), QStringLiteral("C-2"));
  // A model too long for the column is refused, and the error starts with the action's name.
  EXPECT_FALSE(db.UpdateClientModel(QStringLiteral("U1"), QStringLiteral("a client model too long")));
  EXPECT_TRUE(db.error().startsWith(u"Updating the client model failed")) << db.error().toStdString();
  db.Close();
  // After Close the update fails, as there is no database to write to.
  EXPECT_FALSE(db.UpdateClientModel(QStringLiteral("U1"), QStringLiteral("C-3")));
}
}  // namespace
}  // namespace cal
