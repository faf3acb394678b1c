/*
 * Drives whole units through the station on the simulated bench and checks what the wizard, the
 * two test tables, the result dialog, the supply's received frames and the SNs database rows show
 * afterwards. WholeUnit builds on BenchStation, can swap in a bad unit before Start, and records
 * whether Start succeeded; every test asserts that before going on. Tests steer the scripted
 * operator through ui fields such as dialog_choice, or set the supply's faults, before Calibrate,
 * and read the outcome only after it returns.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "app/station.h"
#include "support/bench_station.h"

namespace cal {
namespace {

using Picture = WizardState::Picture;

// A whole unit through the station on the simulated bench, with a scripted operator.
class WholeUnit : public test::BenchStation {
 public:
  // The bad unit has to be in place before Start, because the connection made at start already
  // talks to the unit and reads its rating.
  WholeUnit(int model, uint32_t seed, bool bad = false) : BenchStation(model, seed) {
    if (bad) bench.supply().NewUnit(seed, true);
    started = station.Start();
  }

  // The unit's SNs rows: the named columns, joined by '|'.
  QStringList UnitRows(const QString& serial, const char* columns) {
    // The serial is pasted into the SQL text as Latin-1. The result has one string per matching
    // row, with the chosen columns joined by '|', so a unit recorded once gives a one-element list
    // such as "2|1|1|1|0000".
    return Query(QByteArray("SELECT ") + columns + " FROM SNs WHERE SN = '" + serial.toLatin1() + "'");
  }

  // Counts the spots whose verdict colour in the given column equals the colour; each comparison
  // adds 0 or 1, so a fully passed 40-spot table gives 40.
  static int Coloured(const TestTable& table, TestTable::Column column, const QColor& colour) {
    int n = 0;
    for (int spot = 0; spot < table.spots(); ++spot) n += table.Verdict(spot, column) == colour;
    return n;
  }

  // Stays false when Start failed; each test asserts it before driving the unit.
  bool started = false;
};

// Models 0, 1 and 2 each run with seed 100 plus the model index. Each must pass every stage, show
// no operator message, and leave the busy count back at zero.
TEST(WholeUnitTest, AGoodUnitOfEachModelPasses) {
  for (int model = 0; model < 3; ++model) {
    WholeUnit unit(model, 100 + model);
    ASSERT_TRUE(unit.started);
    const QString serial = unit.bench.supply().Serial();
    unit.Calibrate();
    const WizardState& w = unit.station.wizard();
    EXPECT_TRUE(w.unit_pass) << model;
    EXPECT_EQ(unit.ui.results, QList<bool>{true}) << model;
    EXPECT_EQ(w.main_caption(), WizardState::kFulfill) << model;
    EXPECT_EQ(w.visible, (std::array<bool, 3>{true, true, true})) << model;
    EXPECT_EQ(w.picture, (std::array<Picture, 3>{Picture::kPass, Picture::kPass, Picture::kPass}));
    EXPECT_TRUE(unit.ui.messages.isEmpty()) << unit.ui.messages.join(u'|').toStdString();
    for (TestTable* table : {&unit.station.voltage_table(), &unit.station.current_table()}) {
      EXPECT_EQ(table->spots(), 40);
      EXPECT_EQ(WholeUnit::Coloured(*table, TestTable::kDisplay, TestTable::kPass), 40) << model;
      EXPECT_EQ(WholeUnit::Coloured(*table, TestTable::kOutput, TestTable::kPass), 40) << model;
    }
    // Each comparison comes back as 1 when that calibration time was stored as a positive value.
    // So "2|1|1|1|0000" checks TTime, that all three times were set, and ModelClt in one
    // comparison.
    const QStringList row = unit.UnitRows(serial, "TTime, CTimeD > 0, CTimeV > 0, CTimeC > 0, ModelClt");
    EXPECT_EQ(row, QStringList{"2|1|1|1|0000"}) << model;
    // The rating the unit reports, the header's equipment and temperature.
    const char* rated[] = {"20|10", "40|5", "60|3.3"};
    EXPECT_EQ(unit.UnitRows(serial, "MaxV, MaxC, TEquipment, AmbientTemp"),
              QStringList{QLatin1String(rated[model]) + QStringLiteral("|HP-34401A 6.5DMM SN:US36049566|25")});
    EXPECT_EQ(unit.ui.busy_depth, 0);
  }
}

TEST(WholeUnitTest, RestartPreparesTheNextUnit) {
  WholeUnit unit(0, 300);
  ASSERT_TRUE(unit.started);
  // kRestart answers the result dialog, and the station clears the wizard and tables at once. The
  // second serial-number read (two GEEP00156 frames) shows the next unit was already contacted.
  unit.ui.dialog_choice = DialogChoice::kRestart;
  unit.Calibrate();
  const WizardState& w = unit.station.wizard();
  EXPECT_EQ(w.visible, (std::array<bool, 3>{false, false, false}));
  EXPECT_EQ(w.main_caption(), WizardState::kNext);
  EXPECT_FALSE(w.back_enabled);
  EXPECT_EQ(unit.station.voltage_table().Text(0, TestTable::kDisplay), QString());  // rebuilt
  EXPECT_EQ(unit.bench.SupplyFrames("GEEP00156").size(), 2);  // the next unit's serial number
}

TEST(WholeUnitTest, ResultDialogClosedWithoutAButton) {
  WholeUnit unit(2, 301);
  ASSERT_TRUE(unit.started);
  // kClosed leaves the finished unit on screen with the main button still on "Fulfill". Only the
  // click that follows prepares the next unit.
  unit.ui.dialog_choice = DialogChoice::kClosed;
  unit.Calibrate();
  EXPECT_EQ(unit.station.wizard().dialog_choice, DialogChoice::kClosed);
  EXPECT_EQ(unit.station.wizard().main_caption(), WizardState::kFulfill);
  unit.station.OnMainClicked();  // "Fulfill": the next unit
  EXPECT_EQ(unit.station.wizard().visible, (std::array<bool, 3>{false, false, false}));
  EXPECT_EQ(unit.station.wizard().main_caption(), WizardState::kNext);
  // Nothing of the last unit stays on screen, and the prompt is the first stage's.
  for (const TestTable* table : {&unit.station.voltage_table(), &unit.station.current_table()}) {
    for (int spot = 0; spot < table->spots(); ++spot) {
      EXPECT_TRUE(table->Text(spot, TestTable::kOutput).isEmpty()) << spot;
      EXPECT_TRUE(table->Text(spot, TestTable::kDisplay).isEmpty()) << spot;
    }
  }
  // After the reset the status line shows stage 0's prompt, not the text of the last stage.
  EXPECT_EQ(unit.station.state().status_prompt, unit.station.state().step_prompt[0]);
}

TEST(WholeUnitTest, AUnitWhoseBasicDataFailedCannotPass) {
  WholeUnit unit(0, 302);
  ASSERT_TRUE(unit.started);
  unit.bench.supply().faults().refuse_row = 3;
  // With row 3 refused on every try, stage 1's basic data fails while the voltage walk still
  // passes. The unit's verdict must follow the failed stage, not the passing table.
  unit.bench.supply().faults().refuse_count = 11;  // every attempt at row 3 refused
  unit.Calibrate();
  EXPECT_EQ(unit.station.wizard().picture[0], Picture::kFail);
  EXPECT_TRUE(unit.station.voltage_table().pass());
  EXPECT_FALSE(unit.station.wizard().unit_pass);
  EXPECT_EQ(unit.ui.results, QList<bool>{false});
}

TEST(WholeUnitTest, ABadUnitFails) {
  WholeUnit unit(1, 7, /*bad=*/true);
  ASSERT_TRUE(unit.started);
  unit.Calibrate();
  EXPECT_FALSE(unit.station.wizard().unit_pass);
  EXPECT_EQ(unit.ui.results, QList<bool>{false});
  // At least one voltage spot's output column must be coloured as failed, and the voltage stage's
  // picture turns to fail.
  EXPECT_GT(WholeUnit::Coloured(unit.station.voltage_table(), TestTable::kOutput, TestTable::kFail), 0);
  EXPECT_EQ(unit.station.wizard().picture[1], Picture::kFail);
}

TEST(WholeUnitTest, TheTenAmpereModelIsVerifiedToItsRating) {
  WholeUnit unit(0, 110);
  ASSERT_TRUE(unit.started);
  // The title already carries the rating read at Start and the meter's name, followed by the
  // build's CAL_VERSION macro.
  EXPECT_EQ(unit.station.WindowTitle(), u"Calibration 20V/10A (Equipment HP-34401A) V" CAL_VERSION);
  unit.Calibrate();
  const TestTable& amps = unit.station.current_table();
  // Settings step by 0.25 A, so spot 38 is 39 × 0.25 = 9.75. The last spot would be 10.00 but is
  // 9.99.
  EXPECT_EQ(amps.Text(0, TestTable::kSetting), u"0.25");
  EXPECT_EQ(amps.Text(38, TestTable::kSetting), u"9.75");
  EXPECT_EQ(amps.Text(39, TestTable::kSetting), u"9.99");  // "CURR" has three digits
  EXPECT_TRUE(unit.station.wizard().unit_pass);
}

TEST(WholeUnitTest, AModelChosenByHandCarriesTheUnitThrough) {
  // A unit that never reports its rating: the operator chooses the 40 V model.
  WholeUnit unit(1, 120);
  // The fault is set after Start, so the first connection still saw the rating. Only the reconnect
  // through the supply port choice leaves model_index at -1.
  unit.bench.supply().faults().failed_rating = true;
  ASSERT_TRUE(unit.started);
  unit.station.OnSupplyPortChosen(0);  // connected again: no rating
  ASSERT_EQ(unit.station.connection().model_index(), -1);
  // The hand-chosen model 1 supplies the 40V/5A rating that the tables and verification use from
  // here on.
  unit.station.OnModelChosen(1);
  EXPECT_EQ(unit.station.connection().rating_text(), u"40V/5A");
  const QString serial = unit.bench.supply().Serial();
  unit.Calibrate();
  // Both walks ran to their closing rest state, verification to the rating.
  EXPECT_FALSE(unit.bench.SupplyFrames("SEEP00108").isEmpty());
  EXPECT_TRUE(unit.bench.supply_frames().contains("VOLT00050"));
  EXPECT_TRUE(unit.bench.supply_frames().contains("CURR00010"));
  EXPECT_EQ(unit.station.voltage_table().Text(39, TestTable::kSetting), u"40.0");
  EXPECT_EQ(unit.station.current_table().Text(39, TestTable::kSetting), u"5.00");
  EXPECT_EQ(unit.station.connection().model_index(), 1);
  EXPECT_TRUE(unit.station.wizard().unit_pass);
  // The database records the hand-chosen rating just as it would a reported one.
  EXPECT_EQ(unit.UnitRows(serial, "MaxV, MaxC"), QStringList{"40|5"});
}

TEST(WholeUnitTest, AUnitThatReportsAnotherRatingThanTheChosenModelFails) {
  WholeUnit unit(1, 121);
  ASSERT_TRUE(unit.started);
  // Model 2 is chosen while the unit reports 40 V. Starting stage 1 compares the two, fails the
  // stage, sends no SEEP write, and leaves one message naming the unit's own rating.
  unit.station.OnModelChosen(2);  // the operator's choice, against the unit's 40 V
  unit.station.OnMainClicked();
  EXPECT_EQ(unit.station.wizard().picture[0], Picture::kFail);
  EXPECT_TRUE(unit.bench.SupplyFrames("SEEP").isEmpty());  // none of the wrong model's data
  ASSERT_EQ(unit.ui.messages.size(), 1);
  EXPECT_TRUE(unit.ui.messages[0].contains(u"40V/5A")) << unit.ui.messages[0].toStdString();
  EXPECT_EQ(unit.station.connection().model_index(), 1);  // the unit's own word holds
}

}  // namespace
}  // namespace cal
