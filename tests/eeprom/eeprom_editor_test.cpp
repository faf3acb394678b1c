/*
 * Tests the EEPROM editor against a simulated supply through StageHarness. It covers reading the
 * whole EEPROM into the editor, the stored copy and the grid model; editing cells by adding typed
 * amounts; and writing single rows, every writable address, cleared tables or a backup back to the
 * unit. A full read is one bare "GEEP00" frame, so counting those frames tells how many reads each
 * action caused. CommitEdit and SetCurrentCell take grid rows, which are the address plus one,
 * while model indexes, Cell, Shown and Stored take the address itself. Writes are accepted only
 * after a current read, and anything that makes the copy stale must block them.
 */
#include "eeprom/eeprom_editor.h"

#include <gtest/gtest.h>

#include <span>

#include "calibration/define_stage.h"
#include "link/nibble_codec.h"
#include "support/stage_harness.h"

namespace cal {
namespace {

class EepromEditorTest : public ::testing::Test {
 protected:
  // Connecting first gives the editor a unit serial number and an open port before any test step
  // runs.
  EepromEditorTest() : h(1, 31) { h.Connect(); }

  // Full reads of the EEPROM ("GEEP" without an address).
  int Reads() const { return static_cast<int>(h.bench.supply_frames().count("GEEP00")); }
  // A copy of the simulated unit's 160 addresses of four bytes each, taken at the moment of the
  // call.
  std::array<std::array<uint8_t, 4>, 160> Supply() { return h.bench.supply().eeprom(); }
  QString Shown(int address, int byte) {
    return editor.model().data(editor.model().index(address, byte), Qt::DisplayRole).toString();
  }
  // The stored copy's cells of one address.
  std::array<QString, 4> Stored(int address) {
    return h.records.eeprom.ReadCopy().value().at(static_cast<size_t>(address)).cells;
  }
  void ReadGood() {
    editor.Read();
    ASSERT_TRUE(editor.read_is_current());
  }

  test::StageHarness h;
  // Refers into h.core, so it is valid for as long as h, which is declared first and therefore
  // built first.
  EepromEditor& editor = h.core.eeprom;
};

TEST_F(EepromEditorTest, AReadFillsTheStoredCopyAndBothViews) {
  // 171 is 128 + 43, and the top bit is the sign. So the decimal view shows -43, while the raw
  // view and the stored copy hold the two nibble characters ":;" for 10 and 11.
  h.bench.supply().eeprom()[60][0] = 171;  // sign set, magnitude 43
  ReadGood();
  EXPECT_EQ(Reads(), 1);
  EXPECT_EQ(editor.Cell(60, 1), u":;");
  EXPECT_EQ(Stored(60)[0], u":;");
  EXPECT_EQ(Shown(60, 1), u"-43");
  // Column 0 of the grid holds the address itself.
  EXPECT_EQ(Shown(60, 0), u"60");
  editor.OnHexToggled(true);
  EXPECT_EQ(Shown(60, 1), u":;");
  EXPECT_TRUE(h.ui.messages.isEmpty());
}

TEST_F(EepromEditorTest, AFailedReadChangesNothingAndAllowsNoWrite) {
  const struct {
    const char* fault;
    const char* told;
  } cases[] = {{"silent", "did not answer"}, {"short", "incomplete"}, {"garbled", "garbled"}};
  for (const auto& c : cases) {
    test::StageHarness fresh(1, 32);
    fresh.Connect();
    EepromEditor& e = fresh.core.eeprom;
    fresh.bench.supply().eeprom()[70].fill(5);
    // This good read fills the grid, which the failed read must then empty.
    e.Read();  // a good read first: the failure must undo what it showed
    ASSERT_TRUE(e.read_is_current());
    fresh.ui.messages.clear();
    const auto before = fresh.bench.supply().eeprom();
    auto& faults = fresh.bench.supply().faults();
    faults.silent = QLatin1String(c.fault) == QLatin1String("silent");
    faults.short_replies = QLatin1String(c.fault) == QLatin1String("short");
    faults.garbled = QLatin1String(c.fault) == QLatin1String("garbled");
    const auto stored = fresh.records.eeprom.ReadCopy();
    e.Read();
    // One good read plus three tries of the failed one: a failing full read is tried three times
    // before the editor gives up.
    EXPECT_EQ(fresh.bench.supply_frames().count("GEEP00"), 1 + 3) << c.fault;
    ASSERT_EQ(fresh.ui.messages.size(), 1) << c.fault;
    EXPECT_TRUE(fresh.ui.messages[0].contains(QLatin1String(c.told))) << fresh.ui.messages[0].toStdString();
    EXPECT_FALSE(e.has_contents());
    EXPECT_EQ(e.model().data(e.model().index(70, 1), Qt::DisplayRole).toString(), QString());  // no pretence
    // After the failure WriteAll must refuse with kReadFirst and send nothing. The supply's bytes
    // and the stored copy stay as they were before the failed read.
    e.WriteAll();
    EXPECT_EQ(fresh.ui.messages.last(), EepromEditor::kReadFirst) << c.fault;
    EXPECT_TRUE(fresh.bench.SupplyFrames("SEEP").isEmpty()) << c.fault;
    EXPECT_EQ(fresh.bench.supply().eeprom(), before) << c.fault;
    EXPECT_EQ(fresh.records.eeprom.ReadCopy(), stored) << c.fault;
  }
}

TEST_F(EepromEditorTest, WriteAllSendsTheWritableAddressesAfterABackupAndReadsBack) {
  ReadGood();
  editor.WriteAll();
  const QList<QByteArray> writes = h.bench.SupplyFrames("SEEP");
  // 8 + 102: addresses 0 to 7 and 58 to 159 each get one SEEP frame, and 8 to 57 are never sent.
  ASSERT_EQ(writes.size(), 8 + 102);
  EXPECT_TRUE(writes.contains(QByteArray("SEEP00007") + QByteArray("00").repeated(4)));
  EXPECT_TRUE(writes.contains(QByteArray("SEEP00058") + QByteArray("00").repeated(4)));
  for (const QByteArray& frame : writes) {
    // A frame is "SEEP", two characters, then a three-digit address, so mid(6, 3) picks the
    // address: "SEEP00007..." gives 7.
    const int address = frame.mid(6, 3).toInt();
    EXPECT_TRUE(address <= 7 || address >= 58) << frame.constData();
  }
  EXPECT_EQ(Reads(), 2);  // read back
  // WriteAll takes one backup before it sends anything.
  EXPECT_EQ(editor.BackupTimes().size(), 1);
  EXPECT_TRUE(h.ui.messages.isEmpty());
}

TEST_F(EepromEditorTest, NoWriteEndsSilentlyOrHalfWay) {
  ReadGood();
  // A refused address is named, the rest written, the grid read back.
  h.bench.supply().faults().refuse_row = 3;
  // Four refusals use up the tries at address 3, as the row test below shows four tries. So 3 is
  // named as not written, every other address is written, and the grid is read back once: two
  // reads in all.
  h.bench.supply().faults().refuse_count = 4;
  editor.WriteAll();
  ASSERT_EQ(h.ui.messages.size(), 1);
  EXPECT_TRUE(h.ui.messages[0].contains(u"Written: 0-2, 4-7, 58-159.")) << h.ui.messages[0].toStdString();
  EXPECT_TRUE(h.ui.messages[0].contains(u"Not written: 3."));
  EXPECT_EQ(Reads(), 2);
  // A supply that stops answering: "Connect failed", what was not tried, the grid stale.
  h.bench.supply().faults().silent = true;
  // Address 0 is tried and gets no answer, so the message lists everything after it as not tried.
  // The grid is not re-read and the editor drops its contents, so a new read is needed before any
  // write.
  editor.WriteAll();
  ASSERT_EQ(h.ui.messages.size(), 2);
  EXPECT_TRUE(h.ui.messages[1].startsWith(u"Connect failed")) << h.ui.messages[1].toStdString();
  EXPECT_TRUE(h.ui.messages[1].contains(u"Not tried: 1-7, 58-159."));
  EXPECT_EQ(Reads(), 2);  // not read again
  EXPECT_FALSE(editor.has_contents());
}

TEST_F(EepromEditorTest, ClearAsksFirstThenZeroesTheCorrectionTables) {
  for (int address : {57, 58, 149, 150}) h.bench.supply().eeprom()[address].fill(9);
  ReadGood();
  // The scripted answer is still no, so this Clear only asks and sends nothing.
  editor.Clear();  // "No"
  ASSERT_EQ(h.ui.questions.size(), 1);
  EXPECT_TRUE(h.ui.questions[0].contains(u"58 to 149"));
  EXPECT_TRUE(h.bench.SupplyFrames("SEEP").isEmpty());
  h.ui.confirm_answer = true;
  // Once confirmed, Clear zeroes 58 to 149 in the copy and writes every writable address. 150 goes
  // out unchanged, 57 is outside the writable range, and the unit is read back once.
  editor.Clear();
  EXPECT_EQ(h.bench.supply().eeprom()[58], (std::array<uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(h.bench.supply().eeprom()[149], (std::array<uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(h.bench.supply().eeprom()[150], (std::array<uint8_t, 4>{9, 9, 9, 9}));  // written as it was
  EXPECT_EQ(h.bench.supply().eeprom()[57], (std::array<uint8_t, 4>{9, 9, 9, 9}));  // never written
  EXPECT_EQ(Stored(58)[0], u"00");
  EXPECT_EQ(Reads(), 2);
}

TEST_F(EepromEditorTest, WriteCurrentRow) {
  ReadGood();
  // Rows 9, 30 and 58 are addresses 8, 29 and 57, all inside the protected range, so each refuses
  // with kProtectedRow.
  for (int row : {9, 30, 58}) {  // addresses 8 to 57
    editor.SetCurrentCell(row, 1);
    editor.WriteCurrentRow();
    EXPECT_EQ(h.ui.messages.last(), EepromEditor::kProtectedRow) << row;
  }
  EXPECT_TRUE(h.bench.SupplyFrames("SEEP").isEmpty());
  h.ui.messages.clear();
  // Rows 8 and 59 are the edges of the writable ranges. Each sends its address's four bytes, all
  // zero here.
  for (int row : {8, 59}) {  // addresses 7 and 58
    editor.SetCurrentCell(row, 1);
    editor.WriteCurrentRow();
  }
  EXPECT_EQ(h.bench.SupplyFrames("SEEP"), (QList<QByteArray>{"SEEP0000700000000", "SEEP0005800000000"}));
  EXPECT_TRUE(h.ui.messages.isEmpty());
  // Adding 7 to address 61's second byte, which was 0, gives 7; the row write sends it as "0007"
  // after the first byte's "00".
  ASSERT_TRUE(editor.CommitEdit(62, 2, QStringLiteral("7")));  // address 61, byte 2
  editor.SetCurrentCell(62, 1);
  editor.WriteCurrentRow();
  EXPECT_EQ(h.bench.SupplyFrames("SEEP").last(), "SEEP0006100070000");
  EXPECT_EQ(h.bench.supply().eeprom()[61][1], 7);
  // One initial read, plus one read-back after each of the three successful row writes.
  EXPECT_EQ(Reads(), 4);
  // Four refused tries, each after a real pause, are told with the supply's answer; the
  // edit stays, unsent, and nothing is read again.
  h.bench.supply().faults().refuse_writes = true;
  ASSERT_TRUE(editor.CommitEdit(62, 2, QStringLiteral("5")));
  const double t0 = h.pump.Now();
  editor.WriteCurrentRow();
  EXPECT_EQ(h.bench.SupplyFrames("SEEP").size(), 3 + 4);
  // Measured on the pump's virtual clock: the three pauses between the four tries add up to at
  // least 0.3 s.
  EXPECT_GE(h.pump.Now() - t0, 0.3);  // three pauses between four tries
  EXPECT_TRUE(h.ui.messages.last().startsWith(u"Address 61 was not written: the supply answered \"ER")) << h.ui.messages.last().toStdString();
  EXPECT_EQ(Reads(), 4);
  // The grid shows the unsent result 7 + 5 = 12, while the supply still holds 7.
  EXPECT_EQ(Shown(61, 2), u"12");
  EXPECT_TRUE(editor.Unsent(61));
  EXPECT_EQ(h.bench.supply().eeprom()[61][1], 7);
}

TEST_F(EepromEditorTest, WritingOneRowKeepsTheOtherRowsEditsAndAFailedReadBackIsToldAsSuch) {
  ReadGood();
  ASSERT_TRUE(editor.CommitEdit(61, 1, QStringLiteral("3")));  // address 60
  ASSERT_TRUE(editor.CommitEdit(71, 4, QStringLiteral("-2")));  // address 70
  // Only address 60 is sent. After the re-read, the still-pending edit at address 70 is laid over
  // the fresh values, so it still shows -2 and is listed in the note as unsent.
  editor.SetCurrentCell(61, 1);
  editor.WriteCurrentRow();  // address 60 written and read back
  EXPECT_EQ(h.bench.supply().eeprom()[60][0], 3);
  EXPECT_EQ(Reads(), 2);
  EXPECT_EQ(Shown(70, 4), u"-2");  // over the re-read, and marked unsent
  EXPECT_EQ(Stored(70)[3], EncodeSignedByte(-2));
  EXPECT_FALSE(editor.Unsent(60));
  EXPECT_TRUE(editor.Unsent(70));
  EXPECT_TRUE(editor.note().contains(u"not written to the supply yet: 70.")) << editor.note().toStdString();
  EXPECT_EQ(h.bench.supply().eeprom()[70][3], 0);
  EXPECT_TRUE(h.ui.messages.isEmpty());

  // The supply falls silent after taking the write: the write is told, not "nothing changed".
  h.bench.supply().faults().silent_full_reads = true;
  editor.SetCurrentCell(71, 4);
  editor.WriteCurrentRow();
  // 130 is 128 + 2: the sign bit and magnitude 2 of the -2 typed earlier.
  EXPECT_EQ(h.bench.supply().eeprom()[70][3], 130);  // sign and magnitude 2
  ASSERT_EQ(h.ui.messages.size(), 1);
  EXPECT_TRUE(h.ui.messages[0].startsWith(u"Written: 70. The EEPROM could not be read back")) << h.ui.messages[0].toStdString();
  EXPECT_FALSE(h.ui.messages[0].contains(u"Nothing was changed"));

  // The operator's Read drops what was not sent.
  h.bench.supply().faults().silent_full_reads = false;
  ReadGood();
  ASSERT_TRUE(editor.CommitEdit(81, 1, QStringLiteral("4")));
  // A Read by the operator discards pending edits: address 80 shows its read value, 0, and is no
  // longer unsent.
  ReadGood();
  EXPECT_FALSE(editor.Unsent(80));
  EXPECT_EQ(Shown(80, 1), u"0");
}

TEST_F(EepromEditorTest, TheCellEditorAddsTheTypedAmount) {
  const struct {
    uint8_t byte;
    const char* typed;
    const char* stored;
  } cases[] = {{5, "-3", "02"},  {126, "5", "7?"}, {0, "-1", "81"}, {0, "2.5", "02"},
               {0, "3.5", "04"}, {131, "10", "07"}, {0, "abc", "00"}, {0, "-200", "??"}};
  // Each case adds a typed amount to address 60's first byte. 5 - 3 = 2. 126 + 5 stops at 127. 0 -
  // 1 gives the sign bit plus 1. 2.5 goes to 2 and 3.5 to 4. 131 is -3, so -3 + 10 = 7. Text that
  // is not a number adds nothing. 0 - 200 stops at -127.
  for (const auto& c : cases) {
    h.bench.supply().eeprom()[60][0] = c.byte;
    ReadGood();
    EXPECT_TRUE(editor.CommitEdit(61, 1, QLatin1String(c.typed))) << c.typed;
    EXPECT_EQ(editor.Cell(60, 1), QLatin1String(c.stored)) << int(c.byte) << " " << c.typed;
    EXPECT_EQ(Stored(60)[0], QLatin1String(c.stored)) << c.typed;
  }
  EXPECT_EQ(h.bench.supply().eeprom()[60][0], 0);  // the supply is not written by an edit
  // No edit in protected, serial-number and out-of-range rows, nor in the raw view.
  for (int row : {9, 58, 156, 160, 0}) EXPECT_FALSE(editor.CommitEdit(row, 1, QStringLiteral("1"))) << row;
  EXPECT_FALSE(editor.model().flags(editor.model().index(155, 1)).testFlag(Qt::ItemIsEditable));  // row 156
  EXPECT_TRUE(editor.model().flags(editor.model().index(154, 1)).testFlag(Qt::ItemIsEditable));
  // In the raw view no cell can be edited, even at a writable address.
  editor.OnHexToggled(true);
  EXPECT_FALSE(editor.CommitEdit(61, 1, QStringLiteral("1")));
  EXPECT_FALSE(editor.model().flags(editor.model().index(60, 1)).testFlag(Qt::ItemIsEditable));
}

TEST_F(EepromEditorTest, OpeningTheEditorReadsOncePerUnit) {
  // The first opening reads because the unit is new to the editor; closing and reopening for the
  // same unit reads nothing.
  editor.OnShowToggled(true);  // the unit is new to the editor
  editor.OnShowToggled(false);
  editor.OnShowToggled(true);
  EXPECT_EQ(Reads(), 1);
  // Another unit: read again. A failed read leaves it pending.
  h.bench.supply().NewUnit(77);
  h.connection.ReadUnitSerial();
  h.bench.supply().faults().silent = true;
  editor.OnShowToggled(false);
  editor.OnShowToggled(true);
  EXPECT_EQ(Reads(), 1 + 3);
  h.bench.supply().faults().silent = false;
  editor.OnShowToggled(false);
  editor.OnShowToggled(true);
  EXPECT_EQ(Reads(), 1 + 3 + 1);
  EXPECT_TRUE(editor.read_is_current());
}

TEST_F(EepromEditorTest, AStaleCopyIsNeverWritten) {
  // A stage wrote the unit after the read (stage 1, or a correction of the calibration loop);
  // then another unit's serial number was read.
  ReadGood();
  h.header.SetText(HeaderFields::kSerial, h.bench.supply().Serial());
  // DefineStage writes the unit after the editor's read, so WriteAll refuses and the grid is
  // emptied.
  DefineStage(h.context).Run();
  editor.WriteAll();
  EXPECT_EQ(h.ui.messages.last(), EepromEditor::kReadFirst);
  EXPECT_EQ(editor.model().data(editor.model().index(60, 1), Qt::DisplayRole).toString(), QString());
  ReadGood();
  h.BeginStage();
  // A stage writes a row and then fails its step. Editing is refused as well as writing.
  h.context.WriteEepromRow(QStringLiteral("06043434343"));
  h.flags.step_failed = true;
  EXPECT_FALSE(editor.CommitEdit(61, 1, QStringLiteral("1")));
  editor.WriteAll();
  EXPECT_EQ(h.ui.messages.last(), EepromEditor::kReadFirst);
  editor.OnShowToggled(true);  // the stale copy is read again on opening
  EXPECT_TRUE(editor.read_is_current());
  ReadGood();
  h.connection.ReadUnitSerial();
  const int writes = static_cast<int>(h.bench.SupplyFrames("SEEP").size());
  // After a serial-number read, both WriteAll and Clear refuse with kReadFirst and send no SEEP
  // frame.
  editor.WriteAll();
  editor.Clear();
  EXPECT_EQ(h.ui.messages.last(), EepromEditor::kReadFirst);
  EXPECT_EQ(h.bench.SupplyFrames("SEEP").size(), writes);
}

TEST_F(EepromEditorTest, ABackupPutsTheUnitBack) {
  ReadGood();
  const auto before = h.bench.supply().eeprom();
  ASSERT_TRUE(editor.CommitEdit(61, 1, QStringLiteral("5")));
  editor.SetCurrentCell(61, 1);
  editor.WriteCurrentRow();
  ASSERT_EQ(h.bench.supply().eeprom()[60][0], 5);
  const QStringList times = editor.BackupTimes();
  ASSERT_EQ(times.size(), 1);
  const qsizetype from = h.bench.supply_frames().size();
  // Restore sends the backup taken before the row write, to writable addresses only, then reads
  // the unit back, so the byte is 0 again.
  editor.Restore(times[0]);
  EXPECT_EQ(h.bench.supply().eeprom(), before);
  EXPECT_EQ(editor.Cell(60, 1), u"00");  // read back
  for (const QByteArray& frame : h.bench.supply_frames().mid(from)) {
    if (!frame.startsWith("SEEP")) continue;
    const int address = frame.mid(6, 3).toInt();
    EXPECT_TRUE(address <= 7 || address >= 58) << frame.constData();
  }
  // A unit without a serial number restores nothing: its backups could be another's.
  for (auto& row : std::span(h.bench.supply().eeprom()).subspan(156)) row.fill(0);
  h.connection.ReadUnitSerial();
  ReadGood();
  const qsizetype writes = h.bench.SupplyFrames("SEEP").size();
  editor.Restore(times[0]);
  EXPECT_EQ(h.bench.SupplyFrames("SEEP").size(), writes);
  EXPECT_TRUE(h.ui.messages.last().contains(u"no serial number")) << h.ui.messages.last().toStdString();
}

}  // namespace
}  // namespace cal
