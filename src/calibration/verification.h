#pragma once

#include "calibration/stage_context.h"

namespace cal {

// The meter's commands in the verification runs, with their time limits.
inline constexpr MeterCommand kMeterRemoteV{":SYST:REM", 0.1f};
inline constexpr MeterCommand kMeterRemoteC{":SYST:REM", 0.2f};
inline constexpr MeterCommand kMeterIdentity{"*IDN?", 0.5f};
inline constexpr MeterCommand kMeterConfigureV{":CONF:VOLT:DC %1,0.01", 0.1f};
inline constexpr MeterCommand kMeterConfigureC{":CONF:VOLT:DC 1,0.000001", 0.2f};
inline constexpr MeterCommand kMeterProbe{":READ?", 0.2f};
inline constexpr MeterCommand kMeterReadV{":READ?", 0.3f};
inline constexpr MeterCommand kMeterReadC{":READ?", 0.7f};
inline constexpr MeterCommand kMeterLocal{":SYST:LOCal", 0.2f};

// Checks the output at every test point of a table against the reference meter: the
// supply's own read-back into Display, the meter's reading into Output, each row judged.
class Verification {
 public:
  explicit Verification(StageContext& context) : c_(context) {}

  void VerifyVoltage();
  void VerifyCurrent();
  // The table as received, before the walk changes the unit: the same meter procedure and
  // judging into the as-found copy, which never reaches the unit's verdict. A failure of the
  // procedure (no identity, no settled output) stops the stage as it would the verification.
  void VerifyAsFound(Tables table);

  // Undoes a reading cut off before its exponent (ten times too large or too small), by
  // the range the setting lies in. A whole reading is taken as it is.
  static float RepairRange(float setting, MeterLink::Reading reading);
  // A reading rounded to its column's format; an infinite one (an overload) as it is.
  static float RoundedReading(float reading, QStringView format);
  // The mean of the readings above 0; 0 when there are none.
  static float MeanOfPositive(const std::vector<float>& readings);
  // The Type A of that mean: the spread of the replies it is made of (none for one).
  static std::optional<double> SpreadOfPositive(const std::vector<float>& readings);

 private:
  // Test points the meter gave no reading for, or an overload.
  struct MeterTally {
    int missing = 0;
    int overloads = 0;
    int missing_in_a_row = 0;
    bool asked = false;  // the operator chose to go on without readings
    void Count(const TestTable& table, int spot, bool reading_used);
  };
  // After three test points in a row without a meter reading the operator decides whether
  // the table goes on (once a table); false when the stage stops (it failed, with why).
  bool GoOnWithoutMeter(MeterTally& tally, const QString& fail_text);
  void TellMeterTrouble(const MeterTally& tally, int points);
  // "at test point 12 (5.5 V)", for the operator's failure messages.
  static QString AtPoint(const TestTable& table, int spot);
  // Asks the meter what it is and keeps the answer; false (the stage failed, the operator
  // told what answered) unless it names the configured model.
  bool MeterIdentified(const QString& fail_text);
  // The meter set up, the output settled, every test point measured and judged.
  void MeasureVoltage(TestTable& table);
  void MeasureCurrent(TestTable& table);
  MeterLink::Reading Query(const MeterCommand& command, const QString& argument = {});
  QString fail_text_ = kVoltageFailed;  // the table being measured's, for a meter that goes away
  void ShowTestArea();
  // Readings taken at a point: 1, or 3 once the meter has been seen working.
  int ReadingsPerPoint() const { return c_.wizard.meter_used ? kRepliesPerPoint : 1; }
  // Output > 0 marks the meter as used; the first time, the test area is shown large.
  void NoteOutput(float output);
  bool BaseDataPassed() const;

  StageContext& c_;
};

}  // namespace cal
