#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

namespace cal {

// Index into StationConfig::limits, in the order of the configuration keys.
enum Limit {
  kVLimitInUp,
  kVLimitInDn,
  kVLimitOutUp,
  kVLimitOutDn,
  kCLimitInUp,
  kCLimitInDn,
  kCLimitOutUp,
  kCLimitOutDn,
};

inline constexpr std::array<const char*, 8> kLimitKeys = {
    "VLimit_InUp", "VLimit_InDn", "VLimit_OutUp", "VLimit_OutDn",
    "CLimit_InUp", "CLimit_InDn", "CLimit_OutUp", "CLimit_OutDn"};
inline constexpr std::array<float, 8> kDefaultLimits = {0.12f,  -0.05f,  0.2f,  -0.1f,
                                                        0.012f, -0.005f, 0.02f, -0.01f};
inline constexpr int16_t kDefaultCalibrCycle = 3;
inline constexpr const char* kIniFileName = "Calibration.ini";
// The budget's assumed figures until a line has measured its own (measurement.md says how):
// a copper-to-copper shunt connection's thermal EMF, a manganin shunt's drift over a year with
// a few degrees about its calibration, and half the Output's step as one reply's spread.
inline constexpr double kDefaultThermalEmfUv = 1.0;
inline constexpr double kDefaultShuntDriftPct = 0.01;
inline constexpr double kDefaultRepeatabilityMv = 5.0;
inline constexpr double kDefaultRepeatabilityMa = 0.5;
inline constexpr int kDefaultTraceDays = 30;
inline constexpr int kMostTraceDays = 3660;

struct StationConfig {
  std::array<float, 8> limits = kDefaultLimits;
  int16_t calibr_cycle = kDefaultCalibrCycle;
  std::array<QString, 4> port_devices;  // COM1..COM4 records; empty means the default
  QString central_db;    // CentralDB: the line's central server (libpq key=value), empty for none
  QString station_name;  // StationName: empty means the host name
  // The references the verification measures with.
  QString meter_model = QStringLiteral("34401A");  // MeterModel: the model "*IDN?" must name
  QString meter_serial;                            // MeterSerial: "*IDN?" cannot give it
  QDate meter_cal_due;                             // MeterCalDue: null when not given or no date
  QString meter_cal_due_text;                      // MeterCalDue as written (empty: not given)
  double shunt_ohms = 0.001;                       // ShuntOhms
  std::optional<double> shunt_uncertainty;         // ShuntUncertainty: percent, k = 2
  QString shunt_id;                                // ShuntId
  QDate shunt_cal_due;                             // ShuntCalDue: null when not given or no date
  QString shunt_cal_due_text;                      // ShuntCalDue as written (empty: not given)
  bool guarded_acceptance = false;                 // DecisionRule: simple (false) or guarded
  QString meter_certificate;                       // MeterCertificate: its calibration certificate's number
  QString shunt_certificate;                       // ShuntCertificate
  // The budget's figures a line may measure or take from a certificate (measurement.md).
  std::optional<double> meter_uncertainty_v;       // MeterUncertaintyV: % of reading, k = 2; none: the maker's
  std::optional<double> meter_uncertainty_c;       // MeterUncertaintyC: the same on the shunt's range
  double thermal_emf_uv = kDefaultThermalEmfUv;    // ThermalEmf: ± µV at the shunt's terminals
  double shunt_drift_pct = kDefaultShuntDriftPct;  // ShuntDrift: ± % since its calibration, with temperature
  double repeatability_mv = kDefaultRepeatabilityMv;  // RepeatabilityV: one reply's standard deviation
  double repeatability_ma = kDefaultRepeatabilityMa;  // RepeatabilityC
  bool as_found = false;                           // AsFound: "As found" ticked at start
  QString equipment;                               // Equipment: the header's at start (empty: formed)
  QString tested_by;                               // TestedBy: the header's at start, before any print
  bool confirm_wiring = true;                      // ConfirmWiring: ask for the terminals before stages 2 and 3
  int trace_days = kDefaultTraceDays;              // TraceDays: days of exchange trace and log kept, 0 none

  // The station's name on the line: StationName, else the host's name.
  QString Station() const;

  // The device that serial port number 1..4 names: a COMk record or /dev/ttyS<k-1>.
  QString DeviceOf(int port_number) const;
};

struct ConfigReadResult {
  StationConfig config;
  QStringList rejected_keys;  // values outside their type's range, kept at the earlier value
  QStringList warnings;       // records that were not used, and why
};

// Reads the fixed-column records of "Calibration.ini": the key in columns 1 to 12, the
// value from column 15 on; the longer keys of our additions as "Key = value".
ConfigReadResult ParseCalibrationIni(const QByteArray& contents);

// Reads "Calibration.ini" in the given folder as ParseCalibrationIni does; a missing file
// gives the defaults.
ConfigReadResult ReadCalibrationIni(const QString& folder);

// A reference's calibration due date against today: a warning from kDueWarningDays
// before it, a refusal of the verifying stages once it has passed or when what is written
// is no date (a check that cannot be applied refuses); a reference without a due date is
// noted. The stages add their own refusals (a decision rule that cannot be applied).
inline constexpr int kDueWarningDays = 30;
struct ReferenceChecks {
  QString note;     // "No due date set for ...": shown, not coloured
  QString warning;
  QString refusal;
};
ReferenceChecks CheckReferenceDates(const StationConfig& config, const QDate& today);

// Splits text into records as a comma-separated field reader does: leading blanks
// dropped, a comma ends a field, a quoted field loses its quotes.
QStringList SplitIniRecords(const QString& text);

}  // namespace cal
