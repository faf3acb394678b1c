#pragma once

#include <array>
#include <vector>

#include "calibration/calibration_loop.h"
#include "calibration/stage_context.h"

namespace cal {

// One model's correction table: its rows, the set value of each cell, the edge cells left
// alone, and how many cells the walk passes.
struct CorrectionTable {
  int first_row;
  int last_row;
  float per_row;   // set value of cell (r, c) = per_row * r + per_cell * c + offset
  float per_cell;
  float offset;
  std::vector<CalCell> edges;
  int cells_walked;

  float SetValue(int row, int cell) const {
    return per_row * static_cast<float>(row) + per_cell * static_cast<float>(cell) + offset;
  }
  bool IsEdge(int row, int cell) const;
};

// The correction-table walks of stages 2 and 3: every first-row cell and every row's first
// cell goes through the calibration loop (which writes its value into the whole row).
class Recalibration {
 public:
  static const std::array<CorrectionTable, 3> kVoltageTables;
  static const std::array<CorrectionTable, 3> kCurrentTables;

  Recalibration(StageContext& context, CalibrationLoop& loop) : c_(context), loop_(loop) {}

  void RecalibrateVoltage();
  void RecalibrateCurrent();

 private:
  // Walks the table; false when a failure or Stop ended it early.
  bool Walk(const CorrectionTable& table, bool current);

  StageContext& c_;
  CalibrationLoop& loop_;
};

}  // namespace cal
