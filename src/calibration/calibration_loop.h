#pragma once

#include <QString>
#include <array>

#include "calibration/stage_context.h"

namespace cal {

// The correction cell the loop works on: its EEPROM row address and cell index 1..4.
using CalCell = EepromCell;

// The calibration loop: sets the supply to one point, reads its display back and, while
// the display is outside the "In" limits, adjusts the point's correction cell and tries
// again, at most Calibr_Cycle times.
class CalibrationLoop {
 public:
  explicit CalibrationLoop(StageContext& context) : c_(context) {}

  // The point is "V" or "C" followed by the set value ("V12.5", "C0.08").
  void CalibratePoint(const QString& point);

  // Reads the row of cal_cell into row_cells and row_work; false (both kept) when every
  // attempt failed.
  bool ReadCellRow();


  CalCell cal_cell;                  // set by the drivers before each point
  std::array<QString, 4> row_cells;  // RowCells(1..4): the row as last read
  std::array<QString, 4> row_work;   // RowWork(1..4): the working copy


 private:
  // The point as the driver named it ("V12.5") and its set value.
  void VoltageBranch(const QString& point, float set);
  void CurrentBranch(const QString& point, float set);
  // The cell's new value in fine-step mode: up by one count (two past a ">" low nibble)
  // while the display is below the limit, otherwise down by one.
  float FineStep(float x, float diff, float lower, float count) const;
  // Sets the point again from one step below (the output always approaches it from
  // below) and reads the display back.
  QString Approach(const SupplyCommand& command, float set, float step, float per_unit);
  // Writes the new value into the working copy and the whole row into the EEPROM; false
  // (the stage failed, or was stopped) when the supply did not accept it.
  bool WriteCell(float value, int16_t scale, const QString& fail_text);
  // A cell changed to its clamp (from old_value to value) that left the display where it
  // was: the output does not follow the cells (terminals wrong, a display stuck). False,
  // and the stage failed, then.
  bool FollowsCorrection(float before, float after, float old_value, float value, float clamp,
                         const QString& point, const QString& fail_text);
  void FailRowRead(const QString& fail_text);
  QString& CellText() { return row_cells[cal_cell.cell - 1]; }

  StageContext& c_;
};

}  // namespace cal
