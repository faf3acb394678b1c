#pragma once

#include <array>

#include "calibration/stage_context.h"

namespace cal {

// Stage 1: the unit's serial number and the model's basic data into the supply's EEPROM.
class DefineStage {
 public:
  static constexpr int kBaseDataAttempts = 11;

  explicit DefineStage(StageContext& context) : c_(context) {}

  void Run();

  // The serial-number rows 156 to 159 from the header's serial number; false when a row
  // got no reply twice ("Define failed !").
  bool WriteSerialRows();
  // The basic-data rows of the selected model.
  void WriteBaseData();
  // Writes one row, up to `attempts` times until the supply answers "OK"; false when the
  // stage was stopped meanwhile, or the supply never did (the stage failed, the operator
  // told which row and what came back: in a message, or after "Define failed !" in the
  // status line).
  bool WriteRow(int address, const QString& cells, int attempts, float time_limit, bool message_first);

  // The four cells of each serial-number row: the characters' codes, "00" past the end.
  static std::array<QString, 4> SerialRows(const QString& serial);

  // Reads the unit's whole memory and keeps it, marked "before calibration", under the
  // serial number this stage writes, once a unit and number (a later run keeps the first
  // copy); false (the stage failed, the operator told why) when it could not be read or
  // kept: nothing may then be written.
  bool KeepMemoryAsFound();

  // Nothing is written into a unit whose results could not be saved: waits for the records
  // file to take writes (its check at start-up); false (the stage failed, told why) when it
  // will not.
  bool RecordsWritable();

 private:
  StageContext& c_;
};

}  // namespace cal
