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
  // Empties a table as found (index 0 voltage, 1 current) to the as-left table's settings.
  void ClearAsFound(TestTable& table, int index);

  StageContext& c_;
  Recalibration& recalibration_;
  Verification& verification_;
};

}  // namespace cal
