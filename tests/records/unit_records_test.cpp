/*
 * Checks UnitRecords' client model lookup and update against rows written directly. ClientModelOf
 * matches a serial without regard to case, binds it as data and takes the first matching row, even
 * when that row's model is null. UpdateClientModel returns true when no row matches, and false
 * when the schema refuses the new value or the file is closed.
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

TEST_F(RecordsFolderTest, ClientModelLookUpTakesAnySerialNumberAsData) {
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(Path()));
  {
    RawDb raw(Path(), "wkwk");
    // In SQL, '' is an escaped quote, so the stored serial is AB'12. N1 is stored twice, first
    // with a null model.
    ASSERT_EQ(raw.Column("INSERT INTO SNs (SN, ModelClt) VALUES ('AB''12', 'PSX-20'), "
                         "('N1', NULL), ('N1', 'second')"),
              QString());
  }
  EXPECT_EQ(db.units.ClientModelOf(QStringLiteral("AB'12")), QStringLiteral("PSX-20"));
  EXPECT_EQ(db.units.ClientModelOf(QStringLiteral("ab'12")), QStringLiteral("PSX-20"));
  EXPECT_EQ(db.units.ClientModelOf(QStringLiteral("N1")), std::nullopt);  // the first row is null
  // This text would match every row if it were pasted into the SQL; bound as data it matches none.
  EXPECT_EQ(db.units.ClientModelOf(QStringLiteral("' OR '1'='1")), std::nullopt);
  EXPECT_EQ(db.units.ClientModelOf(QStringLiteral("X")), std::nullopt);
}

TEST_F(RecordsFolderTest, AClientModelUpdateTellsARefusalFromAMissingRow) {
  Records db;
  ASSERT_TRUE(db.OpenOrCreate(Path()));
  EXPECT_TRUE(
      db.units.UpdateClientModel(QStringLiteral("NONE"), QStringLiteral("C-1")));  // nothing to do
  ASSERT_TRUE(db.units.SaveUnitRow(
      {QStringLiteral("U1"), QStringLiteral("C-1"), {}, {}, {}, {}, {}, QDate(2026, 3, 7)}));
  EXPECT_TRUE(db.units.UpdateClientModel(QStringLiteral("U1"), QStringLiteral("C-2")));
  EXPECT_EQ(db.units.ClientModelOf(QStringLiteral("U1")), QStringLiteral("C-2"));
  // The longer model is refused, so the call fails and the error text names the update.
  EXPECT_FALSE(
      db.units.UpdateClientModel(QStringLiteral("U1"), QStringLiteral("a client model too long")));
  EXPECT_TRUE(db.file.error().startsWith(u"Updating the client model failed"))
      << db.file.error().toStdString();
  db.Close();
  // After Close the update fails rather than reporting nothing to do.
  EXPECT_FALSE(db.units.UpdateClientModel(QStringLiteral("U1"), QStringLiteral("C-3")));
}

}  // namespace
}  // namespace cal
