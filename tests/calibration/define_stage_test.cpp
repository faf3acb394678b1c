/*
 * Tests DefineStage through a StageHarness on a simulated model-1 unit. The stage keeps the unit's
 * memory as found, then writes the four serial rows and the basic data rows with retries. It saves
 * the unit's row with its stage time in the records. Failures of the supply, of a row write or of
 * the records end the step with the define failure text and a message. A unit whose memory cannot
 * be read is never written. The last test restores the kept memory through EepromEditor after the
 * serial number has changed.
 */
#include "calibration/define_stage.h"

#include <gtest/gtest.h>

#include <QDir>

#include "eeprom/eeprom_editor.h"
#include "link/nibble_codec.h"
#include "support/raw_records_file.h"
#include "support/stage_harness.h"
#include "records/records.h"

namespace cal {
namespace {

class DefineStageTest : public ::testing::Test {
 protected:
  // Model 1 with seed 12; the header's serial and client model are what the stage writes and
  // stores.
  DefineStageTest() : h(1, 12) {
    h.Connect();
    h.header.SetText(HeaderFields::kSerial, QStringLiteral("AB12345"));
    h.header.SetText(HeaderFields::kClientModel, QStringLiteral("PSU-40"));
  }
  test::StageHarness h;
  DefineStage stage{h.context};
};

TEST_F(DefineStageTest, SerialRowsHoldTheCharacterCodes) {
  // Each of the four rows holds four characters as EncodeByte codes, padded with 00 bytes, so
  // "AB12345" fills the first row and three codes of the second.
  const auto rows = DefineStage::SerialRows(QStringLiteral("AB12345"));
  EXPECT_EQ(rows[0], EncodeByte('A') + EncodeByte('B') + EncodeByte('1') + EncodeByte('2'));
  EXPECT_EQ(rows[1], EncodeByte('3') + EncodeByte('4') + EncodeByte('5') + QStringLiteral("00"));
  EXPECT_EQ(rows[2], u"00000000");
  EXPECT_EQ(rows[3], u"00000000");
  // Sixteen characters at most.
  EXPECT_EQ(DefineStage::SerialRows(QStringLiteral("ABCDEFGHIJKLMNOPQR"))[3],
            EncodeByte('M') + EncodeByte('N') + EncodeByte('O') + EncodeByte('P'));
}

TEST_F(DefineStageTest, WritesTheSerialNumberAndTheModelsBasicData) {
  h.pump.RunUntil(h.pump.Now() + 0.6);  // stage time above 0.005 min
  stage.Run();
  EXPECT_FALSE(h.flags.step_failed);
  EXPECT_TRUE(h.wizard.fail_text.isEmpty());
  SupplyModel& s = h.bench.supply();
  EXPECT_EQ(s.Serial(), u"AB12345");
  QList<QByteArray> rows;
  // Characters 6 to 8 of a SEEP frame name the row: the serial rows 156 to 159 come first, then
  // the basic data.
  for (const QByteArray& frame : h.bench.SupplyFrames("SEEP")) rows << frame.mid(6, 3);
  EXPECT_EQ(rows, (QList<QByteArray>{"156", "157", "158", "159", "000", "001", "002", "003",
                                     "004", "005", "007"}));  // row 6 never
  EXPECT_EQ(h.bench.SupplyFrames("SEEP")[5], QByteArray("SEEP00001640:7=08"));
  EXPECT_EQ(s.eeprom()[3], (std::array<uint8_t, 4>{0x01, 0x92, 0x01, 0xf6}));
  EXPECT_EQ(h.wizard.visible, (std::array<bool, 3>{true, false, false}));
  EXPECT_EQ(h.status, u" Voltage (Output terminals must be open)");
  // The port selection's, and the stage's own before and after its writes.
  EXPECT_EQ(h.bench.SupplyFrames("GMAX").size(), 3);
  // The unit's row exists with its stage time, under the serial number it now carries.
  const QString serial = h.connection.unit_sn();
  EXPECT_EQ(serial, u"AB12345");
  // The stage created the row, so it counts one save.
  EXPECT_EQ(h.records.units.SaveCount(serial), 1);
  EXPECT_EQ(h.records.units.ClientModelOf(serial), QStringLiteral("PSU-40"));
}

TEST_F(DefineStageTest, TheUnitRowCountsItsSaves) {
  h.pump.RunUntil(h.pump.Now() + 0.6);
  stage.Run();
  const QString serial = h.connection.unit_sn();
  EXPECT_EQ(h.records.units.SaveCount(serial), 1);
  stage.Run();  // the row exists: only its stage time changes
  EXPECT_EQ(h.records.units.SaveCount(serial), 1);
  UnitRecords::UnitRow row = h.context.UnitRow();
  row.serial = serial;
  // A direct save of the row counts as a second save.
  EXPECT_TRUE(h.records.units.SaveUnitRow(row));
  EXPECT_EQ(h.records.units.SaveCount(serial), 2);
}

TEST_F(DefineStageTest, ARecordsFailureIsToldAndWithoutTheMemoryAsFoundKeptNothingIsWritten) {
  h.records.Close();  // the records are gone
  h.pump.RunUntil(h.pump.Now() + 0.6);
  stage.Run();
  EXPECT_TRUE(h.flags.step_failed);
  EXPECT_TRUE(h.bench.SupplyFrames("SEEP").isEmpty());
  // Both failures are told, because the memory backup and the unit row each depend on the closed
  // records.
  EXPECT_TRUE(h.wizard.fail_text == kDefineFailed);
  const QString told = h.ui.messages.join(u" / ");
  EXPECT_TRUE(told.contains(u"The unit's EEPROM as found could not be kept")) << told.toStdString();
  EXPECT_TRUE(told.contains(u"The unit's records could not be saved")) << told.toStdString();
}

TEST_F(DefineStageTest, BasicDataRowsAreRetriedUntilOk) {
  h.BeginStage();
  h.bench.supply().faults().refuse_row = 2;
  h.bench.supply().faults().refuse_count = 2;  // "OK" comes with the third write
  stage.WriteBaseData();
  EXPECT_FALSE(h.flags.step_failed);
  // Row 2 takes three writes; other rows, like row 1, take one.
  EXPECT_EQ(h.bench.SupplyFrames("SEEP00002").size(), 3);
  EXPECT_EQ(h.bench.SupplyFrames("SEEP00001").size(), 1);
  EXPECT_EQ(h.wizard.progress_max, 8);
}

TEST_F(DefineStageTest, ARowNeverAcceptedFailsTheStage) {
  for (bool silent : {true, false}) {
    h.BeginStage();
    h.wizard.fail_text.clear();
    h.ui.messages.clear();
    h.bench.supply().faults().silent = silent;
    // Silence and an ER answer both end in the same single message.
    h.bench.supply().faults().refuse_writes = !silent;  // "ER": answered, not accepted
    stage.WriteBaseData();
    EXPECT_TRUE(h.flags.step_failed) << silent;
    EXPECT_EQ(h.wizard.fail_text, u"Define failed !");
    EXPECT_EQ(h.ui.messages, QStringList{"Define failed !"});
  }
}

TEST_F(DefineStageTest, ASerialRowMustBeAcceptedWithinTwoWrites) {
  for (int refusals : {1, 2}) {
    h.BeginStage();
    h.wizard.fail_text.clear();
    h.bench.supply().faults().refuse_row = 156;
    h.bench.supply().faults().refuse_count = refusals;
    const int before = static_cast<int>(h.bench.SupplyFrames("SEEP00156").size());
    // One refusal leaves the second write to succeed, while two refusals fail the rows; either way
    // row 156 is written exactly twice.
    EXPECT_EQ(stage.WriteSerialRows(), refusals == 1) << refusals;
    EXPECT_EQ(h.bench.SupplyFrames("SEEP00156").size() - before, 2);
    EXPECT_EQ(h.wizard.fail_text.isEmpty(), refusals == 1);
  }
}

TEST_F(DefineStageTest, ASilentSupplyFailsTheSerialRowsAfterOneRetry) {
  h.bench.supply().faults().silent = true;
  h.BeginStage();
  EXPECT_FALSE(stage.WriteSerialRows());
  // The first serial row gets its write and one retry, and nothing is sent after it.
  EXPECT_EQ(h.bench.SupplyFrames("SEEP").size(), 2);
  EXPECT_EQ(h.wizard.fail_text, u"Define failed !");
}

TEST_F(DefineStageTest, ARecordsFailureOfTheClientModelUpdateIsTold) {
  // The unit's row holds another client model, and the records refuse to change it.
  UnitRecords::UnitRow row = h.context.UnitRow();
  row.serial = QStringLiteral("AB12345");
  row.client_model = QStringLiteral("OLD");
  ASSERT_TRUE(h.records.units.SaveUnitRow(row));
  test::RawRecordsFile file(QDir(h.folder.path()).filePath(QStringLiteral("Calibration.dt")));
  // The trigger aborts any update of the unit's client model, so the stage's update fails with the
  // database's own text.
  ASSERT_EQ(file.Rows("CREATE TRIGGER keep BEFORE UPDATE OF ModelClt ON SNs "
                      "BEGIN SELECT RAISE(ABORT, 'client model locked'); END"),
            QStringList());
  stage.Run();
  ASSERT_EQ(h.ui.messages.size(), 1);
  EXPECT_TRUE(h.ui.messages[0].contains(u"client model locked")) << h.ui.messages[0].toStdString();
}

TEST_F(DefineStageTest, StageTimesNeedAMinuteShareAndASerialNumber) {
  const struct {
    double minutes;
    const char* serial;
    // 0.004 min is 0.24 s, below the 0.005-minute threshold, while 0.006 min passes; an empty
    // serial stores nothing whatever the time.
    bool stored;
  } cases[] = {{0.004, "T1", false}, {0.006, "T2", true}, {1.0, "", false}};
  for (const auto& c : cases) {
    h.connection.SerialWritten(QLatin1String(c.serial));
    const double t0 = h.pump.Now() - c.minutes * 60.0;
    // StoreStageTime reports success even when it stores nothing.
    EXPECT_TRUE(h.context.StoreStageTime(UnitRecords::StageTime::kVoltage, t0));
    EXPECT_EQ(h.records.units.SaveCount(QLatin1String(c.serial)).has_value(), c.stored) << c.minutes;
  }
}
// The unit's memory as found is kept before anything is written, and brings the unit back.
TEST_F(DefineStageTest, AUnitWhoseMemoryCannotBeReadIsNotWritten) {
  // Reads of the whole memory go unanswered, so no copy as found can be kept.
  h.bench.supply().faults().silent_full_reads = true;
  stage.Run();
  EXPECT_TRUE(h.flags.step_failed);
  EXPECT_EQ(h.wizard.fail_text, kDefineFailed);
  EXPECT_TRUE(h.bench.SupplyFrames("SEEP").isEmpty());
  EXPECT_TRUE(h.status.contains(u"a unit whose memory cannot be read back is not overwritten")) << h.status.toStdString();
}

TEST_F(DefineStageTest, TheMemoryAsFoundRestoresTheUnitByteForByteAfterANewSerialNumber) {
  SupplyModel& s = h.bench.supply();
  const auto as_found = s.eeprom();
  const QString old_serial = h.connection.unit_sn();
  ASSERT_NE(old_serial, u"AB12345");
  stage.Run();
  ASSERT_FALSE(h.flags.step_failed) << h.wizard.fail_text.toStdString();
  ASSERT_NE(s.eeprom(), as_found);
  auto whole_reads = [&] {
    const QList<QByteArray> frames = h.bench.SupplyFrames("GEEP");
    // A whole-memory read is a six-byte GEEP frame, with no row number after it.
    return std::count_if(frames.begin(), frames.end(), [](const QByteArray& f) { return f.size() == 6; });
  };
  EXPECT_EQ(whole_reads(), 1);  // the one read before the first write
  // A re-run writes the same unit again: its memory now is not as received, and is not kept.
  h.pump.RunUntil(h.pump.Now() + 2.0);
  stage.Run();
  ASSERT_FALSE(h.flags.step_failed) << h.wizard.fail_text.toStdString();
  EXPECT_EQ(whole_reads(), 1);

  EepromEditor& editor = h.core.eeprom;
  editor.Read();
  QStringList offered = editor.BackupTimes();  // filed under the number now carried
  ASSERT_EQ(offered.size(), 1);
  EXPECT_TRUE(offered[0].endsWith(u" (before calibration)")) << offered[0].toStdString();
  // A later copy of that mark (an older station's re-run) is offered after the first one.
  const QDateTime later = QDateTime::fromString(offered[0].section(u' ', 0, 0), Qt::ISODate).addSecs(60);
  std::vector<EepromStore::Row> adjusted;
  // Rows 0 to 159 as the editor just read them, that is, the unit after its define runs.
  for (int address = 0; address < 160; ++address) {
    adjusted.push_back({address, {editor.Cell(address, 1), editor.Cell(address, 2), editor.Cell(address, 3), editor.Cell(address, 4)}});
  }
  ASSERT_TRUE(h.records.eeprom.SaveBackup(h.connection.unit_sn(), later, adjusted, EepromStore::kBeforeCalibration));
  const QString first = offered[0];
  offered = editor.BackupTimes();
  ASSERT_EQ(offered.size(), 2);
  EXPECT_EQ(offered[0], first);
  // Its serial rows are the old number's: the operator is asked, naming both.
  h.ui.confirm_answer = false;
  // offered[0] is the first backup, the memory as found with the old serial rows.
  editor.Restore(offered[0]);
  ASSERT_EQ(h.ui.questions.size(), 1);
  EXPECT_TRUE(h.ui.questions[0].contains(QStringLiteral("serial number ") + old_serial)) << h.ui.questions[0].toStdString();
  EXPECT_TRUE(h.ui.questions[0].contains(u"serial number AB12345"));
  EXPECT_NE(s.eeprom(), as_found);  // declined: nothing written
  h.ui.confirm_answer = true;
  editor.Restore(offered[0]);
  // Once confirmed, every byte is back as found.
  EXPECT_EQ(s.eeprom(), as_found);
}

}  // namespace
}  // namespace cal
