#pragma once

#include "calibration/recalibration.h"
#include "calibration/verification.h"

namespace cal {

// Stages 2 and 3: recalibrate the voltage (or current) correction table, verify the output
// with the meter, store the stage time; stage 3 also stores the unit record and shows the
// result.
class MeasurementStages {
 public:
  MeasurementStages(StageContext& context, Recalibration& recalibration, Verification& verification)
      : c_(context), recalibration_(recalibration), verification_(verification) {}

  void VoltageStage();
  void CurrentStage();

 private:
  // The table as found of the unit on the bench, when "As found" is ticked: measured once,
  // before a walk writes into it; a later run keeps it, and a table already adjusted is not
  // measured. Returns what the status line says of a table kept or not measured.
  QString MeasureAsFound(Tables table);
  // Runs a walk; the unit's table counts as adjusted once a write of it was sent.
  void Walk(Tables table);

  StageContext& c_;
  Recalibration& recalibration_;
  Verification& verification_;
};

}  // namespace cal
