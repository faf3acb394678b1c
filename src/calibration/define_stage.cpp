#include "calibration/define_stage.h"

#include <QDateTime>

#include "eeprom/eeprom_read.h"
#include "link/nibble_codec.h"

namespace cal {

using Picture = WizardState::Picture;

std::array<QString, 4> DefineStage::SerialRows(const QString& serial) {
  std::array<QString, 4> rows;
  QString text = serial.trimmed();
  for (QString& row : rows) {
    const QString chunk = text.left(4);
    text.remove(0, 4);
    for (int i = 0; i < 4; ++i) {
      const int code = i < chunk.size() ? chunk[i].unicode() : 0;
      row += code > 255 ? EncodeByte('?') : EncodeByte(static_cast<int16_t>(code));
    }
  }
  return rows;
}

bool DefineStage::WriteRow(int address, const QString& cells, int attempts, float time_limit,
                           bool message_first) {
  const QString data = SupplyCommands::RowData(address, cells);
  QString reply;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // After a Stop the write sends nothing, and the row counts as not written.
    reply = c_.WriteEepromRow(data, time_limit);
    if (reply.startsWith(u"OK")) return true;
    if (c_.step_failed()) return false;
  }
  const QString cause = c_.ExchangeCause(
      QStringLiteral("the write of row %1 (\"SEEP\", %2 attempts)").arg(address).arg(attempts), reply);
  if (message_first) {
    // The stage's own message, and its cause in the status line.
    c_.ui.ShowMessage(kDefineFailed);
    c_.Fail(kDefineFailed);
    c_.status_prompt = cause;
  } else {
    c_.Fail(kDefineFailed, cause);
  }
  return false;
}

bool DefineStage::RecordsWritable() {
  const QString why = c_.records.AwaitWritable();
  if (why.isEmpty()) return true;
  c_.Fail(kDefineFailed, QStringLiteral("Nothing was written into the unit: its results could not be saved (%1).").arg(why));
  return false;
}

bool DefineStage::KeepMemoryAsFound() {
  const QString serial = SupplyCommands::SerialFromRows(SerialRows(c_.header.serial()));
  if (!serial.isEmpty() && c_.wizard.unit_work.memory_kept_as == serial) {
    // A later run: the copy of its first run is the unit as received; this one may not be.
    c_.status_prompt = QStringLiteral("The unit's EEPROM as found was kept at its first run of this stage; it is not "
                                      "read again.");
    c_.Changed();
    return true;
  }
  const QString prompt = c_.status_prompt;
  c_.status_prompt = QStringLiteral("Reading the unit's EEPROM as found ...");
  c_.Changed();
  const EepromRead read = ReadWholeEeprom(c_.commands, c_.waiter, [this] { return c_.step_failed(); });
  if (c_.step_failed()) return false;
  c_.status_prompt = prompt;
  if (read.rows.empty()) {
    c_.Fail(kDefineFailed,
            !c_.connection.supply_port_open()
                ? c_.ExchangeCause(QStringLiteral("the read of its EEPROM before this stage writes it (\"GEEP\")"), {})
                : QStringLiteral("The unit's EEPROM could not be read before this stage writes it: %1. Nothing was "
                                 "written: a unit whose memory cannot be read back is not overwritten.").arg(read.why));
    return false;
  }
  if (!c_.eeprom_store.SaveBackup(serial, c_.now(), read.rows, EepromStore::kBeforeCalibration)) {
    c_.Fail(kDefineFailed, QStringLiteral("The unit's EEPROM as found could not be kept (%1): nothing was written.")
                               .arg(c_.eeprom_store.error()));
    return false;
  }
  c_.wizard.unit_work.memory_kept_as = serial;
  return true;
}

bool DefineStage::WriteSerialRows() {
  const std::array<QString, 4> rows = SerialRows(c_.header.serial());
  for (int i = 0; i < 4; ++i) {
    // A row the supply did not accept ("OK") is tried once more, then the stage fails.
    if (!WriteRow(kSerialFirstRow + i, rows[i], 2, kSeep.time_limit, false)) return false;
  }
  // The stage times, the unit's row and the header go with the number the unit now
  // carries, as a read gives it back (blanks dropped).
  c_.connection.SerialWritten(SupplyCommands::SerialFromRows(rows));
  c_.wizard.unit_work.serial = c_.connection.unit_sn();  // the same unit under its new number
  c_.wizard.unit_work.serial_written = true;
  c_.header.ShowUnitSerial(c_.connection.unit_sn());
  c_.Changed();
  return true;
}

void DefineStage::WriteBaseData() {
  c_.wizard.progress_max = 8;
  c_.wizard.progress_value = 0;
  c_.Changed();
  const SupplyModelInfo* model = c_.connection.model();
  if (model == nullptr) return;
  for (size_t i = 0; i < kBaseDataRows.size(); ++i) {
    // A row the supply did not accept is as failed as one it never answered.
    if (!WriteRow(kBaseDataRows[i], QLatin1String(model->base_data[i]), kBaseDataAttempts, 0.5f, true)) return;
    c_.wizard.AdvanceProgress();
    c_.Changed();
    c_.waiter.Yield();
    if (c_.step_failed()) return;
  }
  c_.wizard.unit_work.basic_data_written = true;
  if (!c_.RatingHolds(Tables::kBoth, kDefineFailed)) return;
  c_.waiter.Delay(0.2f);
  // (A Stop meanwhile has hidden the stage's indicator; it stays hidden.)
  c_.wizard.visible[1] = c_.wizard.visible[2] = false;
  c_.status_prompt = c_.step_prompt[2].mid(11);
  c_.wizard.progress_value = 0;
  c_.Changed();
}

void DefineStage::Run() {
  c_.wizard.StartStage(0);
  c_.wizard.visible[1] = c_.wizard.visible[2] = false;
  c_.Changed();
  if (!RecordsWritable()) return;
  c_.commands.Send(kSout, QStringLiteral("0"), 0.2f);
  c_.waiter.Delay(0.1f);
  // ("Only read" never gets here: the wizard reads the unit instead.)
  const double t0 = c_.waiter.Now();
  c_.BeginStageWork();
  // A unit that reports another rating than the model chosen for it gets none of that
  // model's data.
  const uint64_t before = c_.connection.unit_generation();
  if (c_.RatingHolds(Tables::kBoth, kDefineFailed) && KeepMemoryAsFound() &&
      c_.BeginUnitWork(kDefineFailed, {c_.connection.unit_sn(), SupplyCommands::SerialFromRows(SerialRows(c_.header.serial())),
                                       QStringLiteral("stage 1"),
                                       QStringLiteral("writing its serial number and basic data"), {}}) &&
      WriteSerialRows()) {
    WriteBaseData();
  }
  c_.EndUnitWork();
  if (c_.connection.unit_generation() != before) c_.wizard.unit_work.define_wrote = true;
  // The unit's row follows the header's client model (one word of a records failure).
  if (c_.StoreStageTime(UnitRecords::StageTime::kDefine, t0) &&
      !c_.records.UpdateClientModel(c_.connection.unit_sn(), c_.header.client_model())) {
    c_.RecordsFailed();
  }
  c_.Changed();
}

}  // namespace cal
