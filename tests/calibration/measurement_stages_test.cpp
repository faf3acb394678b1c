/*
 * Tests the recalibration walks and the voltage and current stages on a simulated bench. Use
 * builds the whole chain for one supply model: a connected harness with a stage begun, then the
 * loop, the recalibration that drives it, the verification, and the stages over both of those. The
 * order matters because each later object holds references to the earlier ones. Sent turns the
 * frames the supply received for one command into numbers, so a test can check which settings a
 * walk visited.
 */
#include "calibration/measurement_stages.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/stage_harness.h"

namespace cal {
namespace {

class MeasurementStagesTest : public ::testing::Test {
 protected:
  // Each call builds a new harness and a new chain, so a loop over models starts every model from
  // a fresh bench.
  void Use(int model) {
    h = std::make_unique<test::StageHarness>(model, 70 + model);
    h->Connect();
    h->BeginStage();
    loop = std::make_unique<CalibrationLoop>(h->context);
    recalibration = std::make_unique<Recalibration>(h->context, *loop);
    verification = std::make_unique<Verification>(h->context);
    stages = std::make_unique<MeasurementStages>(h->context, *recalibration, *verification);
  }
  // The settings the walk sent with one command, as numbers.
  QList<int> Sent(const char* command) const {
    QList<int> values;
    // The first six bytes of a frame are skipped: "CURR00010" gives "010", which is 10, i.e. 0.10
    // A; "VOLT00050" gives 50, i.e. 5.0 V.
    for (const QByteArray& frame : h->bench.SupplyFrames(command)) values << frame.mid(6).toInt();
    return values;
  }

  std::unique_ptr<test::StageHarness> h;
  std::unique_ptr<CalibrationLoop> loop;
  std::unique_ptr<Recalibration> recalibration;
  std::unique_ptr<Verification> verification;
  std::unique_ptr<MeasurementStages> stages;
};

TEST_F(MeasurementStagesTest, VoltageWalkOfEachModel) {
  const struct {
    int model;
    std::vector<int> sent, never;  // settings in tenths of a volt
  } cases[] = {
      {0, {200, 10, 12, 14, 16}, {8, 202, 204, 206}},
      {1, {400, 10, 16, 24}, {8, 406}},
      {2, {600, 10, 14, 18}, {2, 6, 602, 606}},
  };
  for (const auto& c : cases) {
    Use(c.model);
    recalibration->RecalibrateVoltage();
    const QList<int> volts = Sent("VOLT");
    for (int v : c.sent) EXPECT_TRUE(volts.contains(v)) << c.model << " " << v;
    for (int v : c.never) EXPECT_FALSE(volts.contains(v)) << c.model << " " << v;
    EXPECT_TRUE(h->wizard.recal_done);
    // The progress bar's maximum is 40 plus the number of cells the model's voltage walk visits.
    EXPECT_EQ(h->wizard.progress_max, 40 + kSupplyModels[c.model].voltage.cells_walked);
    EXPECT_EQ(h->bench.supply_frames().last(), "CURR00010");  // 0.10 A afterwards
  }
}

TEST_F(MeasurementStagesTest, CurrentWalkOfEachModel) {
  const struct {
    int model;
    int highest;  // hundredths of an ampere
  } cases[] = {{0, 992}, {1, 496}, {2, 336}};
  for (const auto& c : cases) {
    Use(c.model);
    // The current walk needs the output terminals shorted.
    h->bench.SetShorted(true);
    recalibration->RecalibrateCurrent();
    const QList<int> amps = Sent("CURR");
    // The highest current setting sent differs by model, e.g. 992 hundredths (9.92 A) for model 0.
    EXPECT_EQ(*std::max_element(amps.begin(), amps.end()), c.highest) << c.model;
    EXPECT_FALSE(amps.contains(0)) << c.model;  // (110, 1) is an edge cell
  }
}

TEST_F(MeasurementStagesTest, NoRatingNoVoltageVerification) {
  Use(1);
  // Without a rating no meter line is sent, yet the table is left failed and the stage's picture
  // shows the fail mark.
  h->bench.supply().faults().failed_rating = true;
  stages->VoltageStage();
  EXPECT_TRUE(h->bench.meter_lines().isEmpty());
  EXPECT_FALSE(h->voltage_table.pass());
  EXPECT_EQ(h->wizard.picture[1], WizardState::Picture::kFail);
}

TEST_F(MeasurementStagesTest, OnlyReadWritesNoCell) {
  Use(0);
  h->wizard.only_read = true;
  stages->VoltageStage();
  EXPECT_FALSE(h->wizard.recal_done);  // no walk ran
  h->bench.SetShorted(true);
  stages->CurrentStage();
  EXPECT_TRUE(h->bench.SupplyFrames("SEEP").isEmpty());
  // Only-read mode skips the walk and sends no SEEP write, but the stage is still verified and its
  // result dialog shown.
  EXPECT_EQ(h->ui.results.size(), 1);  // verified and shown all the same
}

TEST_F(MeasurementStagesTest, ACommunicationFailureStopsTheStage) {
  Use(1);
  h->bench.SetShorted(true);
  // The supply falls silent once the walk has begun.
  h->pump.At(h->pump.Now() + 20.0, [this] { h->bench.supply().faults().silent = true; });
  // value_or(0) counts a unit with no saves yet as zero.
  const int saves_before = h->records.units.SaveCount(h->connection.unit_sn()).value_or(0);
  stages->CurrentStage();
  // The cause, told once (the stage's own word stays as its fail text, not a second message).
  ASSERT_EQ(h->ui.messages.size(), 1) << h->ui.messages.join(u" / ").toStdString();
  EXPECT_TRUE(h->ui.messages[0].startsWith(u"The supply did not answer \"")) << h->ui.messages[0].toStdString();
  EXPECT_EQ(h->wizard.fail_text, u"Cal.C failed !");
  EXPECT_TRUE(h->ui.results.isEmpty());  // no result dialog
  EXPECT_EQ(h->records.units.SaveCount(h->connection.unit_sn()).value_or(0), saves_before + 1);  // its time only
  // The main button offers Next again, so the stage can be rerun.
  EXPECT_EQ(h->wizard.main_caption(), WizardState::kNext);
}

TEST_F(MeasurementStagesTest, AStageWithoutAModelStopsAndSaysWhy) {
  Use(1);
  h->bench.supply().faults().failed_rating = true;
  // Connecting again with the rating failing leaves no model selected, as the assert confirms.
  h->Connect();  // another unit, no rating, no model
  ASSERT_EQ(h->connection.model_index(), -1);
  h->BeginStage();
  stages->VoltageStage();
  EXPECT_EQ(h->ui.messages, QStringList{"Plese select ' Max Output V & I ' ."});
  EXPECT_EQ(h->wizard.fail_text, u"Cal.V failed !");
  EXPECT_TRUE(h->bench.SupplyFrames("SEEP").isEmpty());
  EXPECT_TRUE(h->bench.SupplyFrames("VOLT00010").isEmpty());  // not even the walk's start
}
}  // namespace
}  // namespace cal
