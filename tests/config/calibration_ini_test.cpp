#include "config/calibration_ini.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace cal {
namespace {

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
  EXPECT_EQ(from_memory.rejected_keys, QStringList{"Calibr_Cycle"});
}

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
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(ParseCalibrationIni(c.file).config.limits[c.limit], c.value) << c.file;
  }
}

TEST(CalibrationIni, CalibrCycleRoundsHalvesToEven) {
  EXPECT_EQ(ParseCalibrationIni("Calibr_Cycle = 2.5\n").config.calibr_cycle, 2);
  EXPECT_EQ(ParseCalibrationIni("Calibr_Cycle = 3.5\n").config.calibr_cycle, 4);
  EXPECT_EQ(ParseCalibrationIni("Calibr_Cycle = 0\n").config.calibr_cycle, 0);
}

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

TEST(CalibrationIni, RecordReader) {
  EXPECT_EQ(SplitIniRecords(QStringLiteral("  a b ,\"c,d\" x,e\r\n\nf")),
            (QStringList{"a b ", "c,d", "e", "", "f"}));
}

}  // namespace
}  // namespace cal
