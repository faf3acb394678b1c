/*
 * Tests TestTable, a Qt item model of test spots, through its public calls. Build fills the
 * Setting column from a rating, a step and a spot count. VerifyRow fills Display and Output from
 * readings and colours each verdict. The typing calls edit an Output cell by hand. Each test
 * builds a fresh table, and verification tests call set_pass(true) first, because a built table
 * does not pass and a passing row never sets the flag. Verdicts compare as the colours kPass and
 * kFail, and a cell with no verdict gives an invalid colour.
 */
#include "tables/test_table.h"

#include <gtest/gtest.h>

#include <limits>

namespace cal {
namespace {

// Allowed error of a readback against its setting, low bound then high bound. With a 10.0 V
// setting, SettingErrorLimitsAreInclusive accepts 9.90 through 10.20.
constexpr TestTable::Limits kVoltageOut{-0.1f, 0.2f};
// With a 5.00 A setting these bounds accept 4.990 through 5.020, both ends included.
constexpr TestTable::Limits kCurrentOut{-0.01f, 0.02f};

// Collects the Setting column's text for every spot, in spot order, so a whole table can be
// compared in one expectation.
QStringList Settings(const TestTable& table) {
  QStringList settings;
  for (int spot = 0; spot < table.spots(); ++spot) settings << table.Text(spot, TestTable::kSetting);
  return settings;
}

TEST(TestTable, TwentyVoltsTenAmperesWithFortySpots) {
  TestTable volts(TestTable::Kind::kVoltage);
  // Voltage settings run from 1.0 to the rating in equal steps. Here there are 40 spots and 39
  // steps of 19/39 V.
  volts.Build(20.0f, TestTable::VoltageStep(20.0f, 40), 40);
  const QStringList v = Settings(volts);
  ASSERT_EQ(v.size(), 40);
  EXPECT_EQ(v.first(), u"1.0");
  EXPECT_EQ(v[1], u"1.5");  // 1 + 19/39
  EXPECT_EQ(v.last(), u"20.0");
  EXPECT_EQ(volts.Text(39, TestTable::kStep), u"40");
  // The 40 spot rows plus the two heading rows that NoSpotsLeavesTheHeadings shows alone.
  EXPECT_EQ(volts.rowCount(), 42);

  TestTable amps(TestTable::Kind::kCurrent);
  // Current settings are whole multiples of rating/spots. Here 10/40 = 0.25, so spot 38 is 39 ×
  // 0.25 = 9.75.
  amps.Build(10.0f, TestTable::CurrentStep(10.0f, 40), 40);
  const QStringList a = Settings(amps);
  EXPECT_EQ(a.first(), u"0.25");
  EXPECT_EQ(a[38], u"9.75");
  EXPECT_EQ(a.last(), u"9.99");  // 10.0 is more than "CURR" can carry
}

TEST(TestTable, FortyVoltsFiveAmperesWithTenSpots) {
  TestTable volts(TestTable::Kind::kVoltage);
  // The step is 39/9, about 4.33, so the second setting is 1 + 4.33 = 5.33, shown as "5.3".
  volts.Build(40.0f, TestTable::VoltageStep(40.0f, 10), 10);
  // The last value lands above 40 in single precision and shows the rating.
  EXPECT_EQ(Settings(volts), (QStringList{"1.0", "5.3", "9.7", "14.0", "18.3", "22.7", "27.0",
                                          "31.3", "35.7", "40.0"}));
  TestTable amps(TestTable::Kind::kCurrent);
  // The step is 5/10 = 0.5, and the tenth setting reaches 5.00 exactly, which still fits.
  amps.Build(5.0f, TestTable::CurrentStep(5.0f, 10), 10);
  EXPECT_EQ(Settings(amps), (QStringList{"0.50", "1.00", "1.50", "2.00", "2.50", "3.00", "3.50",
                                         "4.00", "4.50", "5.00"}));
}

TEST(TestTable, NoSpotsLeavesTheHeadings) {
  TestTable volts(TestTable::Kind::kVoltage);
  // With zero spots only the headings remain, and the step helpers return 0 instead of dividing by
  // the count.
  volts.Build(30.0f, TestTable::VoltageStep(30.0f, 0), 0);
  EXPECT_EQ(volts.rowCount(), 2);
  EXPECT_EQ(TestTable::CurrentStep(3.0f, 0), 0.0f);
  EXPECT_EQ(volts.data(volts.index(0, 2), Qt::DisplayRole).toString(), u"Voltage (V)");
  EXPECT_EQ(volts.data(volts.index(1, 3), Qt::DisplayRole).toString(), u"Output");
  TestTable amps(TestTable::Kind::kCurrent);
  EXPECT_EQ(amps.data(amps.index(0, 1), Qt::DisplayRole).toString(), u"Current (A)");
}

// The band widens with the Display value: at 10 V a 0.12 V error passes and 0.13 V fails; at 5 V
// 0.10 V passes and 0.11 V fails. At a zero Display a voltage always fails. A current passes a
// nonzero output unless it was typed by hand (manual), when only exactly 0 passes.
TEST(TestTable, AccuracyBand) {
  using K = TestTable::Kind;
  const struct {
    K kind;
    float display, output;
    bool manual, pass;
  } cases[] = {
      {K::kVoltage, 10.0f, 9.89f, false, true},   {K::kVoltage, 10.0f, 10.11f, false, true},
      {K::kVoltage, 10.0f, 9.87f, false, false},  {K::kVoltage, 10.0f, 10.13f, false, false},
      {K::kVoltage, 5.0f, 4.90f, false, true},    {K::kVoltage, 5.0f, 5.10f, false, true},
      {K::kVoltage, 5.0f, 4.89f, false, false},   {K::kVoltage, 0.0f, 0.0f, false, false},
      {K::kCurrent, 0.5f, 0.495f, false, true},   {K::kCurrent, 0.5f, 0.489f, false, false},
      {K::kCurrent, 0.6f, 0.592f, false, true},   {K::kCurrent, 0.6f, 0.591f, false, false},
      {K::kCurrent, 0.0f, 0.01f, false, true},    {K::kCurrent, 0.0f, 0.0f, true, true},
      {K::kCurrent, 0.0f, 0.001f, true, false},
  };
  // The streamed values name the failing case, since the loop reports every case on the same line.
  for (const auto& c : cases) {
    EXPECT_EQ(TestTable::WithinBand(c.kind, c.display, c.output, c.manual), c.pass)
        << c.display << " " << c.output;
  }
}

TEST(TestTable, SettingErrorLimitsAreInclusive) {
  const struct {
    TestTable::Kind kind;
    float readback;
    bool pass;
  } cases[] = {
      {TestTable::Kind::kVoltage, 10.20f, true},   {TestTable::Kind::kVoltage, 10.21f, false},
      {TestTable::Kind::kVoltage, 9.90f, true},    {TestTable::Kind::kVoltage, 9.89f, false},
      {TestTable::Kind::kCurrent, 5.020f, true},   {TestTable::Kind::kCurrent, 5.021f, false},
      {TestTable::Kind::kCurrent, 4.990f, true},   {TestTable::Kind::kCurrent, 4.989f, false},
  };
  for (const auto& c : cases) {
    TestTable table(c.kind);
    const bool volts = c.kind == TestTable::Kind::kVoltage;
    // VoltageStep is bypassed: a step of 9 from 1.0 gives the settings 1.0 and 10.0, so spot 1
    // compares against 10.0.
    table.Build(volts ? 10.0f : 5.0f, volts ? 9.0f : 5.0f, 2);  // settings 1.0 and 10.0, or 5.00 and 5.00
    table.set_pass(true);  // as a verification starts
    const int spot = 1;
    // The readback goes in as both Display and Output. Only the Display verdict, which is judged
    // against the setting with the given limits, is checked here.
    table.VerifyRow(spot, c.readback, c.readback, volts ? kVoltageOut : kCurrentOut);
    // Exactly 10.20 (10.0 + 0.2) and 9.90 (10.0 − 0.1) still pass, so both limits are inclusive.
    EXPECT_EQ(table.Verdict(spot, TestTable::kDisplay), c.pass ? TestTable::kPass : TestTable::kFail)
        << c.readback;
    EXPECT_EQ(table.pass(), c.pass) << c.readback;
  }
}

TEST(TestTable, VerificationRow) {
  TestTable table(TestTable::Kind::kVoltage);
  table.Build(20.0f, TestTable::VoltageStep(20.0f, 40), 40);
  EXPECT_FALSE(table.pass());  // empty rows pass nothing
  table.set_pass(true);        // as a verification starts
  // Display shows two decimals, so 1.004 becomes "1.00". The return value is the row's overall
  // result.
  EXPECT_TRUE(table.VerifyRow(0, 1.004f, 1.01f, kVoltageOut));
  EXPECT_EQ(table.Text(0, TestTable::kDisplay), u"1.00");
  EXPECT_EQ(table.Text(0, TestTable::kOutput), u"1.01");
  EXPECT_EQ(table.Verdict(0, TestTable::kOutput), TestTable::kPass);
  EXPECT_TRUE(table.pass());

  // No meter reading: Output stays as it was and the table fails, its Display green.
  EXPECT_FALSE(table.VerifyRow(1, 1.49f, -1.0f, kVoltageOut));
  EXPECT_EQ(table.Verdict(1, TestTable::kDisplay), TestTable::kPass);
  EXPECT_EQ(table.Text(1, TestTable::kOutput), QString());
  EXPECT_FALSE(table.pass());

  // Resets the table flag so the next row's failure is seen on its own, not left over from spot 1.
  table.set_pass(true);
  table.VerifyRow(2, 1.97f, 2.5f, kVoltageOut);  // out of the band
  EXPECT_EQ(table.Verdict(2, TestTable::kOutput), TestTable::kFail);
  EXPECT_FALSE(table.pass());
  // Spot 2 is model row 4, after the two heading rows. Its failed Output cell is drawn in the
  // kFail colour.
  EXPECT_EQ(table.data(table.index(4, TestTable::kOutput), Qt::ForegroundRole).value<QColor>(),
            TestTable::kFail);
}

TEST(TestTable, AReadingItsColumnCannotHoldIsAnOverload) {
  const struct {
    TestTable::Kind kind;
    float reading;
    const char* shown;
  } cases[] = {
      {TestTable::Kind::kVoltage, 9.9e37f, "OVLD"},   // the meter's overload
      {TestTable::Kind::kCurrent, std::numeric_limits<float>::infinity(), "OVLD"},  // scaled beyond a single
      {TestTable::Kind::kCurrent, 123.456f, "OVLD"},  // seven characters
      {TestTable::Kind::kVoltage, 1000.5f, "OVLD"},
      {TestTable::Kind::kVoltage, 100.0f, "100.00"},  // six fit
  };
  for (const auto& c : cases) {
    TestTable table(c.kind);
    // Limits of ±1000 keep the setting check from failing, so only the reading's width decides the
    // Output text.
    table.Build(20.0f, 0.5f, 4);
    table.VerifyRow(0, 1.0f, c.reading, {-1000.0f, 1000.0f});
    EXPECT_EQ(table.Text(0, TestTable::kOutput), QLatin1String(c.shown)) << c.reading;
    if (QLatin1String(c.shown) == TestTable::kOverload) {
      EXPECT_EQ(table.Verdict(0, TestTable::kOutput), TestTable::kFail) << c.reading;
      EXPECT_FALSE(table.pass()) << c.reading;
      // The overload text is not a value, so later checks that need a number skip it.
      EXPECT_FALSE(TestTable::HasValue(table.Text(0, TestTable::kOutput)));
    }
  }
}

// Keys typed into an Output cell, "\b" a Backspace, "|" a confirmation (Enter or leaving).
TEST(TestTable, TypingAnOutputByHand) {
  const struct {
    const char* keys;
    const char* shown;
  } cases[] = {
      {"12.5.", "12.5"},     // the second point is ignored
      {"12.5.\b\b", "12"},
      {"1x", "10"},          // any other character appends 0
      {" -", "00"},
      {"\b", ""},
      {".", "0."},
      {"12|", "12.00"},      // Enter confirms what was typed
      {"12.|", "12.00"},
      {"5.678|", "5.68"},
      {"1234567|", "OVLD"},  // more than the column holds
  };
  for (const auto& c : cases) {
    TestTable table(TestTable::Kind::kVoltage);
    table.Build(20.0f, 0.5f, 4);
    // Replays the keys one by one. The "|" marker stands for the confirmation, not for a typed
    // character.
    for (const char* k = c.keys; *k != 0; ++k) {
      if (*k == '|') {
        table.ConfirmOutput(0);
      } else {
        table.TypeOutput(0, QChar::fromLatin1(*k));
      }
    }
    EXPECT_EQ(table.Text(0, TestTable::kOutput), QLatin1String(c.shown)) << c.keys;
  }
}

TEST(TestTable, ATypedOutputIsJudgedAndOnlyAFailureChangesThePassFlag) {
  TestTable volts(TestTable::Kind::kVoltage);
  volts.Build(20.0f, 0.5f, 4);
  volts.set_pass(true);  // as a verification starts
  QList<int> failed_spots;
  // Records the spot of each hand-typed Output that fails, in the order the signal is emitted.
  QObject::connect(&volts, &TestTable::ManualOutputFailed, [&](int spot) { failed_spots << spot; });
  // Rows 0 and 1 get a Display of 10.00 so the typed Outputs have a band to be judged against; the
  // wide limits keep both rows passing.
  volts.VerifyRow(0, 10.00f, 10.00f, {-20.0f, 20.0f});
  volts.VerifyRow(1, 10.00f, 10.00f, {-20.0f, 20.0f});
  ASSERT_TRUE(volts.pass());
  // Mirrors a user editing a cell: clear it, type the keys, confirm, then read the Output verdict.
  auto type = [](TestTable& table, int spot, const char* keys) {
    table.ClearOutput(spot);
    for (const char* k = keys; *k != 0; ++k) table.TypeOutput(spot, QChar::fromLatin1(*k));
    table.ConfirmOutput(spot);
    return table.Verdict(spot, TestTable::kOutput);
  };
  // Display 10.00 V: a band of 0.12 V.
  EXPECT_EQ(type(volts, 0, "10.11"), TestTable::kPass);
  EXPECT_TRUE(volts.pass());
  EXPECT_EQ(type(volts, 1, "10.13"), TestTable::kFail);
  EXPECT_FALSE(volts.pass());  // the verdict follows its table
  EXPECT_EQ(type(volts, 1, "10.12"), TestTable::kPass);
  EXPECT_FALSE(volts.pass());  // a passing value never makes a failed table pass
  EXPECT_EQ(type(volts, 3, "99999"), TestTable::kFail);  // OVLD
  // Only failures emit: spot 1's first entry and spot 3's overload, not the passing retype of spot
  // 1.
  EXPECT_EQ(failed_spots, (QList<int>{1, 3}));
  // No Display: a voltage entry fails; a current entry passes only at exactly 0.
  EXPECT_EQ(type(volts, 2, "0"), TestTable::kFail);
  TestTable amps(TestTable::Kind::kCurrent);
  amps.Build(5.0f, 0.5f, 4);
  // A failed table shows that the passing "0" entry below does not turn the flag back on.
  amps.set_pass(false);
  EXPECT_EQ(type(amps, 0, "0"), TestTable::kPass);
  EXPECT_EQ(type(amps, 1, "0.001"), TestTable::kFail);
  EXPECT_FALSE(amps.pass());
  // Delete empties the cell; confirming an empty cell judges nothing.
  amps.ClearOutput(0);
  amps.ConfirmOutput(0);
  EXPECT_EQ(amps.Text(0, TestTable::kOutput), u"");
  // An empty cell has no verdict colour at all, neither pass nor fail.
  EXPECT_FALSE(amps.Verdict(0, TestTable::kOutput).isValid());
}
}  // namespace
}  // namespace cal
