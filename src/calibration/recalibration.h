#pragma once

#include "calibration/calibration_loop.h"
#include "calibration/stage_context.h"

namespace cal {

// The correction-table walks of stages 2 and 3: every first-row cell and every row's first
// cell goes through the calibration loop (which writes its value into the whole row).
class Recalibration {
 public:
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
