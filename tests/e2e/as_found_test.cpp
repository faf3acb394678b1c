#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "base/number_rules.h"
#include "support/bench_station.h"
#include "support/stage_harness.h"
#include "support/station_peer.h"

namespace cal {
namespace {

// A KVR-1010 fresh from production (its correction cells empty: off as received), judged
// under guarded acceptance, with "As found" ticked or not.
class AsFoundOnTheBench : public ::testing::Test {
 protected:
  // A new unit on a new station, through its stage 1.
  test::BenchStation& StartUnit(bool as_found) {
    unit_ = std::make_unique<test::BenchStation>(0, 306);
    test::BenchStation& b = *unit_;
    b.WriteIni("DecisionRule = guarded\nShuntUncertainty = 0.02\nMeterCalDue = 2027-01-31\nShuntCalDue = 2027-01-31\n");
    EXPECT_TRUE(b.station.Start());
    b.bench.supply().profile().volts_offset = 0.3;
    b.station.OnAsFoundToggled(as_found);
    b.station.OnMainClicked();  // stage 1
    EXPECT_TRUE(b.station.wizard().fail_text.isEmpty()) << b.station.wizard().fail_text.toStdString();
    return b;
  }
  int Identities() const { return static_cast<int>(unit_->bench.meter_lines().count("*IDN?")); }
  // Presses "Stop" once the voltage walk has sent a few of its writes.
  void StopInsideTheWalk() {
    test::BenchStation& b = *unit_;
    const qsizetype writes_before = b.bench.SupplyFrames("SEEP").size();
    watch_ = [this, &b, writes_before] {
      if (b.bench.SupplyFrames("SEEP").size() >= writes_before + 3) {
        b.station.OnMainClicked();  // the press lands on "Stop"
        return;
      }
      b.pump.At(b.pump.Now() + 0.2, watch_);
    };
    b.pump.At(b.pump.Now() + 0.2, watch_);
  }
  StationCore& core() { return test::StationPeer::Core(unit_->station); }

  std::unique_ptr<test::BenchStation> unit_;
  std::function<void()> watch_;
};

TEST_F(AsFoundOnTheBench, ARerunOfTheVoltageStageKeepsItsReadingsAsFound) {
  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "after a Stop inside the walk" : "after Back");
    test::BenchStation& b = StartUnit(true);
    if (stopped) StopInsideTheWalk();
    b.station.OnMainClicked();  // stage 2: as found, then the walk
    ASSERT_TRUE(b.station.wizard().as_found_measured[0]);
    EXPECT_EQ(b.station.wizard().visible[1], !stopped);
    const TestTable::Rows found = b.station.as_found_voltage_table().rows();
    ASSERT_FALSE(b.station.as_found_voltage_table().pass());  // 0.3 V off as received
    ASSERT_TRUE(TestTable::HasValue(found.Text(0, TestTable::kOutput)));
    // Judged by the same rule and set-up as the table as left: its tooltip gives U and TUR.
    EXPECT_TRUE(b.station.as_found_voltage_table().UncertaintyText(0).startsWith(u"U = "));
    const int identities = Identities();

    if (!stopped) b.station.OnBackClicked();
    ASSERT_FALSE(b.station.wizard().visible[1]);
    b.station.OnMainClicked();  // stage 2 again, on an adjusted unit
    EXPECT_TRUE(b.station.wizard().fail_text.isEmpty()) << b.station.wizard().fail_text.toStdString();
    EXPECT_EQ(Identities(), identities + 1);  // the verification only
    EXPECT_EQ(b.station.as_found_voltage_table().rows().rows.size(), found.rows.size());
    for (int spot = 0; spot < found.spots(); ++spot) {
      EXPECT_EQ(b.station.as_found_voltage_table().Text(spot, TestTable::kOutput), found.Text(spot, TestTable::kOutput));
    }
    EXPECT_FALSE(b.station.as_found_voltage_table().pass());
    EXPECT_TRUE(b.station.voltage_table().pass());
    EXPECT_TRUE(b.station.state().status_prompt.contains(u"keeps its readings from before this unit's walk"))
        << b.station.state().status_prompt.toStdString();
    const ReportData report = core().report_printer.LiveReport();
    EXPECT_TRUE(ReportPage::ReferenceLines(report).last().startsWith(u"As found: FAIL (")) << ReportPage::ReferenceLines(report).last().toStdString();
    EXPECT_EQ(ReportPage::AsFoundLines(report),
              (QStringList{"As found : voltage measured with serial number and basic data written; correction tables as "
                          "received.",
                           "The unit's verdict is the as-left one of page 1."}));
  }
}

TEST_F(AsFoundOnTheBench, TickedOnlyAfterTheWalkTheTableIsNotMeasuredOnAnAdjustedUnit) {
  test::BenchStation& b = StartUnit(false);
  b.station.OnMainClicked();  // stage 2, its walk adjusting the unit
  ASSERT_TRUE(b.station.voltage_table().pass());
  b.station.OnBackClicked();
  b.station.OnAsFoundToggled(true);
  const int identities = Identities();
  b.station.OnMainClicked();
  EXPECT_EQ(Identities(), identities + 1);
  EXPECT_FALSE(b.station.wizard().as_found_measured[0]);
  EXPECT_FALSE(TestTable::HasValue(b.station.as_found_voltage_table().Text(0, TestTable::kOutput)));
  EXPECT_TRUE(b.station.state().status_prompt.contains(u"not measured: this unit's walk has already adjusted it"))
      << b.station.state().status_prompt.toStdString();
  EXPECT_EQ(ReportPage::ReferenceLines(core().report_printer.LiveReport()).last(),
            u"As found: not measured: already adjusted");

  // Its current table, not adjusted yet, is measured as found; page 2 says what came before.
  b.bench.SetShorted(true);
  b.station.OnMainClicked();
  ASSERT_TRUE(b.station.wizard().as_found_measured[1]);
  const ReportData report = core().report_printer.LiveReport();
  EXPECT_TRUE(ReportPage::ReferenceLines(report).last().endsWith(u"(current table only; voltage table not measured: "
                                                                  u"already adjusted)"))
      << ReportPage::ReferenceLines(report).last().toStdString();
  EXPECT_EQ(ReportPage::AsFoundLines(report).value(0),
            u"As found : current measured with serial number and basic data written; voltage correction table "
            u"adjusted, current as received.");
}

// A reading 10 mV inside the band's edge at 10 V (U = 14.2 mV): both tables of a unit judge it
// alike, failed under guarded acceptance and passed under the simple rule.
TEST(AsFoundJudging, TheTablesAsFoundAreJudgedByTheSameRuleAsTheTablesAsLeft) {
  for (bool guarded : {false, true}) {
    test::StageHarness h(1, 309);
    h.Connect();
    h.config.guarded_acceptance = guarded;
    for (TestTable* table : {&h.voltage_table, &h.core.as_found_voltage}) {
      table->set_pass(true);
      table->VerifyRow(3, 10.0f, 10.11f, {-20.0f, 20.0f});  // (its setting is another: the band alone is judged)
      EXPECT_EQ(table->pass(), !guarded) << table->ObjectName().toStdString() << " guarded " << guarded;
      EXPECT_EQ(table->UncertaintyText(3).contains(u"within U of its edge"), guarded);
    }
  }
}

// With the 1 mOhm shunt a KVR-1203's current points just above 0.5 A have a guarded zone
// narrower than a count: guarded acceptance is refused before any of its current readings.
TEST(GuardedRuleOnTheBench, AZoneNoUnitCanMeetRefusesTheCurrentStageNamingItsPoints) {
  test::BenchStation b(2, 307);
  b.WriteIni("DecisionRule = guarded\nShuntUncertainty = 0.02\n");
  ASSERT_TRUE(b.station.Start());
  // Told at start, for each model it concerns.
  ASSERT_EQ(b.ui.messages.size(), 1);
  EXPECT_TRUE(b.ui.messages[0].contains(u"0.63 A (TUR 1.0:1) of a KVR-1105")) << b.ui.messages[0].toStdString();
  EXPECT_TRUE(b.ui.messages[0].contains(u"0.58 A (TUR 0.9:1), 0.66 A (TUR 1.0:1) of a KVR-1203"));
  EXPECT_FALSE(b.ui.messages[0].contains(u"KVR-1010"));
  b.ui.messages.clear();
  b.station.OnMainClicked();
  b.station.OnMainClicked();  // its voltage table can be judged
  ASSERT_TRUE(b.station.wizard().visible[1]) << b.station.wizard().fail_text.toStdString();
  b.bench.SetShorted(true);
  const test::BenchStation::Press press = b.PressNext();
  EXPECT_FALSE(press.sent);
  ASSERT_EQ(press.told.size(), 1);
  const QString& told = press.told[0];
  EXPECT_TRUE(told.startsWith(u"The current stage does not start: under guarded acceptance")) << told.toStdString();
  EXPECT_TRUE(told.contains(u"0.58 A")) << told.toStdString();
  EXPECT_TRUE(told.contains(u"with the 1 mΩ shunt (ShuntOhms = 0.001): a 2 mΩ shunt (ShuntOhms = 0.002) would lift them"))
      << told.toStdString();
  EXPECT_FALSE(b.station.wizard().visible[2]);
}

// The 10 mOhm set-up end to end: the bench's shorted terminals drive the ini's shunt, the
// zones the 1 mOhm shunt left empty are wide enough, and a sound KVR-1105 passes guarded.
TEST(GuardedRuleOnTheBench, WithATenMilliohmShuntASoundUnitPassesEveryCurrentPoint) {
  test::BenchStation b(1, 309);
  b.WriteIni("DecisionRule = guarded\nShuntUncertainty = 0.02\nShuntOhms = 0.01\n");
  ASSERT_TRUE(b.station.Start());
  EXPECT_TRUE(b.ui.messages.isEmpty()) << b.ui.messages.join(u" / ").toStdString();  // no zone warning
  b.Calibrate();
  ASSERT_TRUE(b.station.wizard().visible[2]) << b.ui.messages.join(u" / ").toStdString();
  EXPECT_TRUE(b.station.current_table().pass());
  EXPECT_TRUE(b.station.wizard().unit_pass);
  // The meter read the shunt's tenfold volts: 2.50 A is 25 mV across it.
  const TestTable& amps = b.station.current_table();
  for (int spot = 0; spot < amps.spots(); ++spot) {
    EXPECT_NEAR(ReadNumber(amps.Text(spot, TestTable::kOutput)), ReadNumber(amps.Text(spot, TestTable::kSetting)), 0.05)
        << spot;
  }
  // The bench's meter scatters its replies: each point's U counts their spread (before the
  // Output's rounding: 0.1 mA steps here, finer than the 1 mA kept), and U is the one of
  // its own replies.
  const ReferenceRecord references = test::StationPeer::Core(b.station).context.References();
  int spread = 0;
  for (const TestTable* table : {&b.station.voltage_table(), &b.station.current_table()}) {
    for (const TestTable::Row& row : table->rows().rows) {
      ASSERT_TRUE(row.u.has_value());
      spread += row.spread.value_or(0.0) > 0.0;
      const MeasurementSetup setup = table == &amps ? references.CurrentSetup()
                                                    : references.VoltageSetup(b.station.connection().rated_voltage());
      const double band = TestTable::BandHalfWidth(table->kind(), static_cast<float>(ReadNumber(row.text[TestTable::kDisplay])));
      EXPECT_EQ(row.u, UncertaintyOf(setup, band, ReadNumber(row.text[TestTable::kOutput]), row.spread));
    }
  }
  EXPECT_GT(spread, 40);
  for (const TestTable::Row& row : amps.rows().rows) {
    EXPECT_LT(row.spread.value_or(0.0), 0.001) << row.text[TestTable::kSetting].toStdString();
  }
}

// A reference model the station has no accuracy data for cannot be judged under guarded
// acceptance: the voltage stage is refused before any reading.
TEST(GuardedRuleOnTheBench, AMeterWithoutAccuracyDataRefusesTheVerifyingStages) {
  test::BenchStation b(1, 308);
  b.WriteIni("MeterModel = XQ-0000\nDecisionRule = guarded\n");
  ASSERT_TRUE(b.station.Start());
  ASSERT_EQ(b.ui.messages.size(), 1);  // at start
  EXPECT_TRUE(b.ui.messages[0].contains(u"MeterModel = XQ-0000")) << b.ui.messages[0].toStdString();
  b.station.OnMainClicked();
  const test::BenchStation::Press press = b.PressNext();
  EXPECT_FALSE(press.sent);
  EXPECT_TRUE(b.bench.meter_lines().isEmpty());
  ASSERT_EQ(press.told.size(), 1);
  EXPECT_TRUE(press.told[0].startsWith(u"The voltage stage does not start: MeterModel = XQ-0000 in Calibration.ini "
                                       u"names a meter the station has no accuracy data for"))
      << press.told[0].toStdString();
  EXPECT_TRUE(press.told[0].contains(u"guarded acceptance (DecisionRule = guarded) cannot be applied"));
}

}  // namespace
}  // namespace cal
