#include "calibration/calibration_loop.h"

#include <gtest/gtest.h>

#include "link/nibble_codec.h"
#include "support/stage_harness.h"

namespace cal {
namespace {

class CalibrationLoopTest : public ::testing::Test {
 protected:
  explicit CalibrationLoopTest(int model = 0) : h(model, 9) {
    h.Connect();
    h.BeginStage();
  }
  // A unit whose output is exactly its setting plus `offset`, with an honest display.
  void ExactUnit(double volts_offset, double amps_offset) {
    SupplyModel::Profile& p = h.bench.supply().profile();
    p = SupplyModel::Profile{};
    p.volts_offset = volts_offset;
    p.amps_offset = amps_offset;
  }
  void SetCell(int row, uint8_t byte) { h.bench.supply().eeprom()[row].fill(byte); }

  test::StageHarness h;
  CalibrationLoop loop{h.context};
};

TEST_F(CalibrationLoopTest, APointWithinItsLimitsWritesNothing) {
  ExactUnit(0.05, 0.004);
  loop.cal_cell = {83, 1};
  loop.CalibratePoint(QStringLiteral("V20.0"));
  h.bench.SetShorted(true);
  loop.cal_cell = {141, 1};
  loop.CalibratePoint(QStringLiteral("C9.92"));
  EXPECT_TRUE(h.bench.SupplyFrames("SEEP").isEmpty());
  EXPECT_EQ(h.bench.SupplyFrames("GEEP").size(), 4);  // the serial number's, no cell read
  EXPECT_EQ(h.bench.SupplyFrames("VOLT").first(), QByteArray("VOLT00200"));
  EXPECT_EQ(h.bench.SupplyFrames("CURR").first(), QByteArray("CURR00992"));
  EXPECT_FALSE(h.flags.step_failed);
}

TEST_F(CalibrationLoopTest, NoCyclesNoCorrection) {
  ExactUnit(-0.5, 0.0);
  h.config.calibr_cycle = 0;
  loop.cal_cell = {64, 1};
  loop.CalibratePoint(QStringLiteral("V5.0"));
  EXPECT_TRUE(h.bench.SupplyFrames("SEEP").isEmpty());
}

TEST_F(CalibrationLoopTest, TheCorrectionIsClampedAndWrittenIntoTheWholeRow) {
  ExactUnit(-1.1, 0.0);  // with the cell at +0.60 the display is 0.50 V below the setting
  SetCell(59, 60);
  loop.cal_cell = {59, 2};
  loop.CalibratePoint(QStringLiteral("V1.0"));
  const QList<QByteArray> writes = h.bench.SupplyFrames("SEEP");
  ASSERT_EQ(writes.size(), 3);  // never within limits: every cycle writes
  EXPECT_EQ(writes.first(), QByteArray("SEEP00059") + QByteArray("43").repeated(4));  // +0.67
  // The output approaches the setting from 0.1 V below, sent as whole tenths.
  const QList<QByteArray> sets = h.bench.SupplyFrames("VOLT");
  EXPECT_EQ(sets.mid(0, 3), (QList<QByteArray>{"VOLT00010", "VOLT00009", "VOLT00010"}));
  EXPECT_EQ(loop.row_work[1], u"43");
}

TEST_F(CalibrationLoopTest, StopEndsTheWritesOfAPoint) {
  ExactUnit(-1.1, 0.0);  // never within limits: three cycles would write three times
  SetCell(59, 60);
  loop.cal_cell = {59, 2};
  h.pump.At(h.pump.Now() + 0.5, [this] { h.flags.step_failed = true; });  // "Stop"
  loop.CalibratePoint(QStringLiteral("V1.0"));
  EXPECT_EQ(h.bench.SupplyFrames("SEEP").size(), 1);
}

TEST_F(CalibrationLoopTest, FineStepsSkipTheLowNibbleFifteenUpwards) {
  h.wizard.small_cal = true;
  const struct {
    double offset;  // below or above the limits
    uint8_t cell;
    const char* written;
  } cases[] = {
      {-0.3, 0x0e, "10"},  // "0>" up: two counts, to 0.16
      {-0.3, 0x05, "06"},  // up one count
      {+0.5, 0x0e, "0="},  // down: always one count
  };
  for (const auto& c : cases) {
    ExactUnit(c.offset, 0.0);
    SetCell(64, c.cell);
    h.config.calibr_cycle = 1;
    loop.cal_cell = {64, 1};
    loop.CalibratePoint(QStringLiteral("V4.8"));
    EXPECT_EQ(h.bench.SupplyFrames("SEEP").last(), QByteArray("SEEP00064") + QByteArray(c.written).repeated(4))
        << c.written;
  }
}

TEST_F(CalibrationLoopTest, CurrentSetValuesAndClamp) {
  h.bench.SetShorted(true);
  ExactUnit(0.0, -0.4);  // 0.4 A low: the correction stops at the 10 A model's 0.05 A
  h.config.calibr_cycle = 1;
  loop.cal_cell = {113, 1};
  loop.CalibratePoint(QStringLiteral("C1.00"));
  EXPECT_EQ(h.bench.SupplyFrames("CURR"), (QList<QByteArray>{"CURR00100", "CURR00099", "CURR00100"}));
  EXPECT_EQ(h.bench.SupplyFrames("SEEP").first(), QByteArray("SEEP00113") + QByteArray("32").repeated(4));
  loop.CalibratePoint(QStringLiteral("C0.08"));
  EXPECT_EQ(h.bench.SupplyFrames("CURR")[3], QByteArray("CURR00008"));
}

TEST_F(CalibrationLoopTest, ASilentSupplyFailsThePoint) {
  h.bench.supply().faults().silent = true;
  loop.CalibratePoint(QStringLiteral("V5.0"));
  EXPECT_TRUE(h.flags.step_failed);
  EXPECT_EQ(h.wizard.fail_text, u"Cal.V failed !");
  h.BeginStage();
  loop.CalibratePoint(QStringLiteral("C1.00"));
  EXPECT_EQ(h.wizard.fail_text, u"Cal.C failed !");
  // A failed step returns at once.
  const double t0 = h.pump.Now();
  loop.CalibratePoint(QStringLiteral("V5.0"));
  EXPECT_EQ(h.pump.Now(), t0);
}

TEST_F(CalibrationLoopTest, AGarbledReadBackIsNoMeasurement) {
  h.bench.supply().faults().garbled = true;  // read as numbers it would be 0 V
  loop.cal_cell = {64, 1};
  loop.CalibratePoint(QStringLiteral("V4.8"));
  EXPECT_EQ(h.wizard.fail_text, u"Cal.V failed !");
  EXPECT_TRUE(h.bench.SupplyFrames("SEEP").isEmpty());
  EXPECT_TRUE(SupplyCommands::ValidDisplay(QStringLiteral("04800000CVOK")));
  EXPECT_FALSE(SupplyCommands::ValidDisplay(QStringLiteral("0480000")));
  EXPECT_FALSE(SupplyCommands::ValidDisplay(QStringLiteral("04#00000CVOK")));
}

TEST_F(CalibrationLoopTest, ShortOrOddPointsDoNothing) {
  for (const char* point : {"", "V", "X5.0"}) loop.CalibratePoint(QLatin1String(point));
  EXPECT_EQ(h.bench.supply_frames().size(), 5);  // the connection's own frames only
}

// The loop on simulated units of every model: each point ends within the "In" limits.
TEST(CalibrationLoopOnTheBench, Converges) {
  for (int model = 0; model < 3; ++model) {
    test::StageHarness h(model, 30 + model);
    h.Connect();
    h.BeginStage();
    CalibrationLoop loop(h.context);
    SupplyModel& s = h.bench.supply();
    for (float volts : {1.0f, 10.0f, s.model().rated_volts}) {
      const SupplyModel::Cell cell = s.VoltageCell(volts);
      loop.cal_cell = {cell.row, cell.cell};
      loop.CalibratePoint(QStringLiteral("V") + QString::number(volts, 'f', 1));
      const double diff = s.DisplayVolts(h.pump.Now() + 1) - volts;
      EXPECT_TRUE(diff >= -0.05 - 1e-6 && diff <= 0.12 + 1e-6) << model << " " << volts << " " << diff;
    }
    h.bench.SetShorted(true);
    for (float amps : {0.24f, 1.0f, std::min(s.model().rated_amps, 9.92f)}) {
      const SupplyModel::Cell cell = s.CurrentCell(amps);
      loop.cal_cell = {cell.row, cell.cell};
      loop.CalibratePoint(QStringLiteral("C") + QString::number(amps, 'f', 2));
      const double diff = s.DisplayAmps(h.pump.Now() + 1) - amps;
      EXPECT_TRUE(diff >= -0.005 - 1e-6 && diff <= 0.012 + 1e-6) << model << " " << amps << " " << diff;
    }
    EXPECT_FALSE(h.flags.step_failed);
  }
}

}  // namespace
}  // namespace cal
