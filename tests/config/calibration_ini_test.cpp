/*
 * Tests the Calibration.ini reader and the due-date check that follows it. ReadCalibrationIni
 * takes a folder and reads Calibration.ini inside it, while ParseCalibrationIni reads the same
 * bytes from memory. Both return a ConfigReadResult: the StationConfig, the keys refused as out of
 * range, and any warnings. SplitIniRecords cuts the text into records at commas and line ends,
 * with quotes grouping. CheckReferenceDates turns a config's due dates and a given day into a
 * warning, a note or a refusal. Each test builds its own folder or string, so no test depends on
 * another.
 */
#include "config/calibration_ini.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace cal {
namespace {

// An empty temporary folder has no Calibration.ini, so every field keeps its default and nothing
// is refused. DeviceOf counts ports from 1: port 1 is /dev/ttyS0 and port 4 is /dev/ttyS3.
TEST(CalibrationIni, MissingFileKeepsTheDefaults) {
  QTemporaryDir folder;
  const ConfigReadResult read = ReadCalibrationIni(folder.path());
  EXPECT_EQ(read.config.limits, (std::array<float, 8>{0.12f, -0.05f, 0.2f, -0.1f, 0.012f, -0.005f,
                                                      0.02f, -0.01f}));
  EXPECT_EQ(read.config.calibr_cycle, 3);
  EXPECT_TRUE(read.rejected_keys.isEmpty());
  EXPECT_EQ(read.config.DeviceOf(1), u"/dev/ttyS0");
  EXPECT_EQ(read.config.DeviceOf(4), u"/dev/ttyS3");
}

// The reader is given the folder, not the file path, and joins the name Calibration.ini itself.
// Only the two keys written change, and CRLF line ends are accepted.
TEST(CalibrationIni, ReadsTheFileInTheGivenFolderOnly) {
  QTemporaryDir folder;
  QFile file(QDir(folder.path()).filePath(QStringLiteral("Calibration.ini")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("VLimit_InUp = 0.3\r\nCalibr_Cycle = 5\r\n");
  file.close();
  const ConfigReadResult read = ReadCalibrationIni(folder.path());
  EXPECT_FLOAT_EQ(read.config.limits[kVLimitInUp], 0.3f);
  EXPECT_EQ(read.config.calibr_cycle, 5);
}

// The contents mix CRLF and LF, end without a line break, and hold one out-of-range value. Both
// readers must agree field by field, including the refused keys.
TEST(CalibrationIni, FileAndMemoryReadersAgree) {
  const QByteArray contents =
      "VLimit_InDn = -0.07\r\nCalibr_Cycle = 99999\r\nCOM2 = /dev/pts/3\nx,CLimit_InUp = 0.02";
  QTemporaryDir folder;
  QFile file(QDir(folder.path()).filePath(QStringLiteral("Calibration.ini")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(contents);
  file.close();
  const ConfigReadResult from_file = ReadCalibrationIni(folder.path());
  const ConfigReadResult from_memory = ParseCalibrationIni(contents);
  EXPECT_EQ(from_file.config.limits, from_memory.config.limits);
  EXPECT_EQ(from_file.config.calibr_cycle, from_memory.config.calibr_cycle);
  EXPECT_EQ(from_file.config.port_devices, from_memory.config.port_devices);
  EXPECT_EQ(from_file.rejected_keys, from_memory.rejected_keys);
  // 99999 is refused, so only Calibr_Cycle is named. "x,CLimit_InUp = 0.02" splits into "x" and a
  // valid record, so it is not refused.
  EXPECT_EQ(from_memory.rejected_keys, QStringList{"Calibr_Cycle"});
}

// A limit's value is read from the record's 15th character on, not from after the '='. So
// "VLimit_OutUp=1.5" yields ".5", which is 0.5, while "VLimit_InUp = 0.12" starts exactly at the
// number. Text that is no number, such as "abc", gives 0.0 rather than the default. In "0,12" the
// comma leaves "VLimit_InUp = 0", which gives 0.
TEST(CalibrationIni, FixedColumnRecords) {
  const struct {
    const char* file;
    Limit limit;
    float value;
  } cases[] = {
      {"VLimit_InUp = 0.12\n", kVLimitInUp, 0.12f},
      {"VLimit_OutUp = 0.2\n", kVLimitOutUp, 0.2f},
      {"VLimit_OutUp=1.5\n", kVLimitOutUp, 0.5f},   // the value starts at column 15
      {"VLimit_InUp=0.3\n", kVLimitInUp, 0.12f},    // "VLimit_InUp=" is not a key
      {"vlimit_inup = 0.3\n", kVLimitInUp, 0.12f},  // keys match in their case only
      {"VLimit_OutUp = abc\n", kVLimitOutUp, 0.0f},
      {"VLimit_InUp = 0,12\n", kVLimitInUp, 0.0f},  // a comma ends the record
      {"   CLimit_InDn = -0.007\n", kCLimitInDn, -0.007f},  // leading blanks dropped
      {"\"CLimit_OutUp = 0.03\"\n", kCLimitOutUp, 0.03f},  // quotes dropped
      {"CLimit_OutDn = -0.02\r\nCLimit_OutDn = -0.03\r\n", kCLimitOutDn, -0.03f},  // last wins
      {"x,CLimit_InUp = 0.02\n", kCLimitInUp, 0.02f},  // the rest after a comma is a record
      {"VLimit_InDn = -1.5E-01\n", kVLimitInDn, -0.15f},
  };
  // Each case is parsed alone, so the limits it does not name stay at their defaults. The case's
  // text is printed when a check fails.
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(ParseCalibrationIni(c.file).config.limits[c.limit], c.value) << c.file;
  }
}

// Ties go to the even integer: 2.5 becomes 2 and 3.5 becomes 4. Zero is accepted as it stands.
TEST(CalibrationIni, CalibrCycleRoundsHalvesToEven) {
  EXPECT_EQ(ParseCalibrationIni("Calibr_Cycle = 2.5\n").config.calibr_cycle, 2);
  EXPECT_EQ(ParseCalibrationIni("Calibr_Cycle = 3.5\n").config.calibr_cycle, 4);
  EXPECT_EQ(ParseCalibrationIni("Calibr_Cycle = 0\n").config.calibr_cycle, 0);
}

// 1e39 is beyond the largest float, and both Calibr_Cycle values are out of range, so each field
// keeps its default. Calibr_Cycle is named once although it is refused twice. A refused record
// does not stop later ones: VLimit_InDn is still read.
TEST(CalibrationIni, ValuesOutsideTheirTypeAreRefusedAndNamed) {
  const ConfigReadResult read = ParseCalibrationIni(
      "VLimit_InUp = 1e39\nCalibr_Cycle = 40000\nCalibr_Cycle = 99999\nVLimit_InDn = -0.04\n");
  EXPECT_FLOAT_EQ(read.config.limits[kVLimitInUp], 0.12f);
  EXPECT_EQ(read.config.calibr_cycle, 3);
  EXPECT_FLOAT_EQ(read.config.limits[kVLimitInDn], -0.04f);
  EXPECT_EQ(read.rejected_keys, (QStringList{"VLimit_InUp", "Calibr_Cycle"}));
}

TEST(CalibrationIni, PortRecordsNameDevices) {
  const StationConfig config =
      ParseCalibrationIni("COM1 = /dev/ttyUSB0\nCOM3=/dev/pts/7 \nCOM5 = /dev/x\n").config;
  EXPECT_EQ(config.DeviceOf(1), u"/dev/ttyUSB0");
  EXPECT_EQ(config.DeviceOf(2), u"/dev/ttyS1");
  EXPECT_EQ(config.DeviceOf(3), u"/dev/pts/7");
}

// These reference keys are read whether or not there are blanks around '='. Free text keeps its
// inner spaces ("SH-07 rack 2", "C 912"), dates are ISO, and "Guarded" selects guarded acceptance.
// TraceDays = 0 is a valid value.
TEST(CalibrationIni, TheReferencesKeysReadBack) {
  const ConfigReadResult read = ParseCalibrationIni(
      "MeterModel = 8846A\r\nMeterSerial=MY41012345\r\nMeterCalDue = 2027-01-31\r\n"
      "ShuntOhms = 0.01\r\nShuntUncertainty = 0.02\r\nShuntId = SH-07 rack 2\r\nShuntCalDue = 2026-12-15\r\n"
      "DecisionRule = Guarded\r\nVLimit_InUp = 0.3\r\nMeterCertificate = C-24-1187\r\nShuntCertificate = C 912\r\n"
      "MeterUncertaintyV = 0.0025\r\nMeterUncertaintyC = 0.003\r\nThermalEmf = 0.4\r\nShuntDrift = 0.02\r\n"
      "RepeatabilityV = 2\r\nRepeatabilityC = 0.2\r\nTraceDays = 0\r\n");
  const StationConfig& c = read.config;
  EXPECT_EQ(c.meter_certificate, u"C-24-1187");
  EXPECT_EQ(c.shunt_certificate, u"C 912");
  // meter_uncertainty_v is an optional, so it is compared whole and exactly, not with a float
  // tolerance.
  EXPECT_EQ(c.meter_uncertainty_v, 0.0025);
  EXPECT_EQ(c.meter_uncertainty_c, 0.003);
  EXPECT_DOUBLE_EQ(c.thermal_emf_uv, 0.4);
  EXPECT_DOUBLE_EQ(c.shunt_drift_pct, 0.02);
  EXPECT_DOUBLE_EQ(c.repeatability_mv, 2.0);
  EXPECT_DOUBLE_EQ(c.repeatability_ma, 0.2);
  EXPECT_EQ(c.trace_days, 0);
  EXPECT_EQ(c.meter_model, u"8846A");
  EXPECT_EQ(c.meter_serial, u"MY41012345");
  EXPECT_EQ(c.meter_cal_due, QDate(2027, 1, 31));
  EXPECT_DOUBLE_EQ(c.shunt_ohms, 0.01);
  ASSERT_TRUE(c.shunt_uncertainty.has_value());
  EXPECT_DOUBLE_EQ(*c.shunt_uncertainty, 0.02);
  EXPECT_EQ(c.shunt_id, u"SH-07 rack 2");
  EXPECT_EQ(c.shunt_cal_due, QDate(2026, 12, 15));
  EXPECT_TRUE(c.guarded_acceptance);
  // The fixed-column limit keys are still read when they sit among the name=value reference keys.
  EXPECT_FLOAT_EQ(c.limits[kVLimitInUp], 0.3f);  // the fixed columns beside them still read
  EXPECT_TRUE(read.rejected_keys.isEmpty());
  EXPECT_TRUE(read.warnings.isEmpty()) << read.warnings.join(u'|').toStdString();

  // An empty input gives every reference default. Neither meter uncertainty is set, and the budget
  // figures come from the kDefault constants.
  const StationConfig defaults = ParseCalibrationIni("").config;
  EXPECT_EQ(defaults.meter_model, u"34401A");
  EXPECT_DOUBLE_EQ(defaults.shunt_ohms, 0.001);
  EXPECT_FALSE(defaults.shunt_uncertainty.has_value());
  EXPECT_FALSE(defaults.guarded_acceptance);  // simple acceptance
  EXPECT_TRUE(defaults.meter_serial.isEmpty() && defaults.shunt_id.isEmpty());
  EXPECT_TRUE(defaults.meter_cal_due.isNull() && defaults.shunt_cal_due.isNull());
  // The budget's assumed figures until a line has measured its own.
  EXPECT_FALSE(defaults.meter_uncertainty_v || defaults.meter_uncertainty_c);
  EXPECT_DOUBLE_EQ(defaults.thermal_emf_uv, kDefaultThermalEmfUv);
  EXPECT_DOUBLE_EQ(defaults.shunt_drift_pct, kDefaultShuntDriftPct);
  EXPECT_DOUBLE_EQ(defaults.repeatability_mv, kDefaultRepeatabilityMv);
  EXPECT_DOUBLE_EQ(defaults.repeatability_ma, kDefaultRepeatabilityMa);
  EXPECT_EQ(defaults.trace_days, 30);
}

// Every case either refuses one key or gives one warning, never both, and every reference field
// keeps its default. Numbers that are zero, negative, carry a unit, are inf or nan, or are
// fractional for TraceDays are refused. A date that does not parse, including the nonexistent
// 2027-02-30, only warns, and the warning quotes the key and its text.
TEST(CalibrationIni, UnusableReferenceValuesAreToldAndTheDefaultsStay) {
  const struct {
    const char* file;
    const char* rejected;  // the key named as out of range, or none
    const char* warning;   // a part of the warning, or none
  } cases[] = {
      {"ShuntOhms = 0\n", "ShuntOhms", nullptr},
      {"ShuntOhms = -0.001\n", "ShuntOhms", nullptr},
      {"ShuntOhms = 1 mOhm\n", "ShuntOhms", nullptr},
      {"ShuntUncertainty = -0.1\n", "ShuntUncertainty", nullptr},
      {"MeterUncertaintyV = 2 ppm\n", "MeterUncertaintyV", nullptr},
      {"ThermalEmf = -1\n", "ThermalEmf", nullptr},
      {"ShuntDrift = inf\n", "ShuntDrift", nullptr},
      {"RepeatabilityC = nan\n", "RepeatabilityC", nullptr},
      {"DecisionRule = strict\n", "DecisionRule", nullptr},
      {"TraceDays = -1\n", "TraceDays", nullptr},
      {"TraceDays = 7.5\n", "TraceDays", nullptr},
      {"MeterCalDue = 31.01.2027\n", nullptr, "MeterCalDue = \"31.01.2027\" is not a date"},
      {"ShuntCalDue = 2027-02-30\n", nullptr, "ShuntCalDue = \"2027-02-30\" is not a date"},
  };
  for (const auto& c : cases) {
    const ConfigReadResult read = ParseCalibrationIni(c.file);
    // An empty expectation means no key at all may be refused.
    EXPECT_EQ(read.rejected_keys, c.rejected ? QStringList{QLatin1String(c.rejected)} : QStringList()) << c.file;
    EXPECT_EQ(read.warnings.size(), c.warning ? 1 : 0) << c.file;
    if (c.warning) {
      EXPECT_TRUE(read.warnings.value(0).contains(QLatin1String(c.warning))) << c.file;
    }
    EXPECT_DOUBLE_EQ(read.config.shunt_ohms, 0.001) << c.file;
    EXPECT_FALSE(read.config.shunt_uncertainty.has_value()) << c.file;
    EXPECT_FALSE(read.config.meter_uncertainty_v.has_value()) << c.file;
    EXPECT_DOUBLE_EQ(read.config.thermal_emf_uv, kDefaultThermalEmfUv) << c.file;
    EXPECT_DOUBLE_EQ(read.config.shunt_drift_pct, kDefaultShuntDriftPct) << c.file;
    EXPECT_DOUBLE_EQ(read.config.repeatability_ma, kDefaultRepeatabilityMa) << c.file;
    EXPECT_EQ(read.config.trace_days, kDefaultTraceDays) << c.file;
    EXPECT_TRUE(read.config.meter_cal_due.isNull() && read.config.shunt_cal_due.isNull()) << c.file;
  }
}

// Today is 2026-03-07. A warning starts at 30 days left, so 2026-04-06 warns and 2026-04-07 (31
// days) is silent. The due day itself reads "due today", and 1 day takes the singular. A date
// already passed refuses instead of warning. The meter and the shunt are checked on their own, so
// one can warn while the other refuses.
TEST(CalibrationIni, DueDatesWarnFromThirtyDaysBeforeAndRefuseOncePassed) {
  const QDate today(2026, 3, 7);
  const struct {
    QDate meter, shunt;
    const char* warning;  // empty: none
    const char* refusal;
  } cases[] = {
      {{}, {}, "", ""},
      {QDate(2026, 4, 7), {}, "", ""},  // 31 days ahead
      {QDate(2026, 4, 6), {}, "The reference meter's calibration is due on 2026-04-06 (MeterCalDue): 30 days left.", ""},
      {QDate(2026, 3, 17), {}, "The reference meter's calibration is due on 2026-03-17 (MeterCalDue): 10 days left.", ""},
      {QDate(2026, 3, 8), {}, "The reference meter's calibration is due on 2026-03-08 (MeterCalDue): 1 day left.", ""},
      {today, {}, "The reference meter's calibration is due on 2026-03-07 (MeterCalDue): due today.", ""},
      {QDate(2026, 3, 6), {}, "",
       "The reference meter's calibration was due on 2026-03-06 (MeterCalDue in Calibration.ini): the voltage and "
       "current stages do not start until it is calibrated and MeterCalDue renewed."},
      {{}, QDate(2025, 12, 31), "",
       "The shunt's calibration was due on 2025-12-31 (ShuntCalDue in Calibration.ini): the voltage and current "
       "stages do not start until it is calibrated and ShuntCalDue renewed."},
      {QDate(2026, 3, 1), QDate(2026, 3, 27), "The shunt's calibration is due on 2026-03-27 (ShuntCalDue): 20 days left.",
       "The reference meter's calibration was due on 2026-03-01 (MeterCalDue in Calibration.ini): the voltage and "
       "current stages do not start until it is calibrated and MeterCalDue renewed."},
  };
  for (const auto& c : cases) {
    // A default StationConfig with only the two dates set. Null dates give neither a warning nor a
    // refusal.
    StationConfig config;
    config.meter_cal_due = c.meter;
    config.shunt_cal_due = c.shunt;
    const ReferenceChecks dates = CheckReferenceDates(config, today);
    EXPECT_EQ(dates.warning, QLatin1String(c.warning)) << c.meter.toString(Qt::ISODate).toStdString();
    EXPECT_EQ(dates.refusal, QLatin1String(c.refusal)) << c.meter.toString(Qt::ISODate).toStdString();
  }
}

// A due date that is no date cannot be checked: it refuses as a passed one does; a reference
// without one is noted.
TEST(CalibrationIni, ADueDateThatIsNoDateRefusesAndAMissingOneIsNoted) {
  // The dates go through the parser here: an unparsable date survives as a refusal naming the key
  // and its text. A missing date only adds a note, and two notes are joined by a space. The valid
  // dates lie far beyond the 30-day window, so no case warns.
  const struct {
    const char* file;
    const char* note;     // empty: none
    const char* refusal;
  } cases[] = {
      {"MeterCalDue = 2027-01-31\nShuntCalDue = 2027-01-31\n", "", ""},
      {"MeterCalDue = 31.01.2027\nShuntCalDue = 2027-01-31\n", "",
       "MeterCalDue = \"31.01.2027\" in Calibration.ini is no date (write it as 2026-12-31): the voltage and current "
       "stages do not start until it names the reference meter's calibration due date."},
      {"MeterCalDue = 2027-01-31\nShuntCalDue = soon\n", "",
       "ShuntCalDue = \"soon\" in Calibration.ini is no date (write it as 2026-12-31): the voltage and current stages "
       "do not start until it names the shunt's calibration due date."},
      {"MeterCalDue = 2027-01-31\n", "No due date set for the shunt (ShuntCalDue).", ""},
      {"", "No due date set for the reference meter (MeterCalDue). No due date set for the shunt (ShuntCalDue).", ""},
  };
  for (const auto& c : cases) {
    const ReferenceChecks checks = CheckReferenceDates(ParseCalibrationIni(c.file).config, QDate(2026, 3, 7));
    EXPECT_EQ(checks.note, QLatin1String(c.note)) << c.file;
    EXPECT_EQ(checks.refusal, QLatin1String(c.refusal)) << c.file;
    EXPECT_TRUE(checks.warning.isEmpty()) << c.file;
  }
}

// Leading blanks are dropped, but trailing ones are kept ("a b "). Quotes keep "c,d" whole, and
// the text after the closing quote up to the comma is dropped. CRLF ends a single record, the
// blank line gives an empty record, and "f" counts though no line end follows it.
TEST(CalibrationIni, RecordReader) {
  EXPECT_EQ(SplitIniRecords(QStringLiteral("  a b ,\"c,d\" x,e\r\n\nf")),
            (QStringList{"a b ", "c,d", "e", "", "f"}));
}

}  // namespace
}  // namespace cal
