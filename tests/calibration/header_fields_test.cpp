/*
 * Tests the header fields against a records database made fresh in a temporary folder and seeded
 * with one serial-to-model row. Each test drives HeaderFields the way the window does: SetText for
 * each edit, OnFocusLost when a field is left, and CopyToValues at start-up. It then compares the
 * text shown in a field with the value kept for it (ambient, tester, serial, client_model).
 * SetText gives back an empty string when it accepts a text and a non-empty refusal when it does
 * not.
 */
#include "calibration/header_fields.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "records/records.h"
#include "support/raw_records_file.h"

namespace cal {
namespace {

class HeaderFieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The database lives in the fixture's temporary folder, so every test starts from an empty
    // file that is removed with the fixture.
    const QString path = QDir(folder.path()).filePath(QStringLiteral("Calibration.dt"));
    ASSERT_TRUE(records.OpenOrCreate(path));
    // The INSERT is expected to give back an empty list; its row maps serial AB12 to PSX-20 for
    // the lookup test.
    ASSERT_EQ(test::RawRecordsFile(path).Rows("INSERT INTO SNs (SN, ModelClt) VALUES ('AB12', 'PSX-20')"),
              QStringList());
  }
  // Types the text one character at a time, as an operator does.
  void Type(int index, const QString& text) {
    QString typed = header.text(index);
    // Each character goes through its own SetText call, so the field sees every prefix, e.g. "2",
    // "23", "23." and then "23.5".
    for (QChar c : text) header.SetText(index, header.text(index) + c);
  }

  // Members are built in declaration order: the folder must exist before records opens its file,
  // and header takes records.units, so records must come first.
  QTemporaryDir folder;
  Records records;
  HeaderFields header{records.units};
};

TEST_F(HeaderFieldsTest, InitialTexts) {
  EXPECT_EQ(header.text(HeaderFields::kClientModel), u"0000");
  EXPECT_EQ(header.text(HeaderFields::kEquipment), u"HP-34401A 6.5DMM SN:US36049566");
  EXPECT_EQ(header.text(HeaderFields::kAmbient), u"25");
  EXPECT_EQ(header.text(HeaderFields::kTester), u"K512-301");
  EXPECT_EQ(header.text(HeaderFields::kSerial), u"00000000");
  EXPECT_EQ(HeaderFields::ObjectName(4), u"TxtH(4)");
}

TEST_F(HeaderFieldsTest, AmbientTemperatureKeepsWholeDegrees) {
  // Whole degrees round down and stop at the first non-digit: 23.9 gives 23, -0.5 gives -1 and
  // "2a" gives 2. Inner blanks are dropped, so " 3 1" gives 31, and text with no number gives 0.
  const std::pair<const char*, const char*> cases[] = {
      {"2a", "2"}, {"-", "0"}, {"23.9", "23"}, {"25.7", "25"}, {"-0.5", "-1"}, {"abc", "0"},
      {"", "0"},   {" 3 1", "31"}};
  for (const auto& [text, kept] : cases) {
    header.SetText(HeaderFields::kAmbient, QString::fromLatin1(text));
    EXPECT_EQ(header.ambient(), QLatin1String(kept)) << text;
    // Leaving the field replaces the shown text with the kept value.
    header.OnFocusLost(HeaderFields::kAmbient);
    EXPECT_EQ(header.text(HeaderFields::kAmbient), QLatin1String(kept)) << text;
  }
  // Typed key by key, a decimal number keeps its point until the field is left: 23.5 is 23
  // degrees, never 235.
  header.SetText(HeaderFields::kAmbient, QString());
  Type(HeaderFields::kAmbient, QStringLiteral("23.5"));
  EXPECT_EQ(header.text(HeaderFields::kAmbient), u"23.5");
  // The kept value is already whole while the field still shows what was typed.
  EXPECT_EQ(header.ambient(), u"23");
  header.OnFocusLost(HeaderFields::kAmbient);
  EXPECT_EQ(header.text(HeaderFields::kAmbient), u"23");
  Type(HeaderFields::kAmbient, QStringLiteral("a"));  // no number typed on: whole degrees at once
  EXPECT_EQ(header.text(HeaderFields::kAmbient), u"23");
}

TEST_F(HeaderFieldsTest, LeavingAFieldTrimsItsBlanks) {
  header.SetText(HeaderFields::kTester, QStringLiteral("  ABC  "));
  header.OnFocusLost(HeaderFields::kTester);
  EXPECT_EQ(header.text(HeaderFields::kTester), u"ABC");
  EXPECT_EQ(header.tester(), u"ABC");
}

TEST_F(HeaderFieldsTest, SerialNumberLooksUpTheClientModel) {
  header.SetText(HeaderFields::kSerial, QString());
  Type(HeaderFields::kSerial, QStringLiteral("AB1"));
  EXPECT_EQ(header.text(HeaderFields::kClientModel), u"0000");
  Type(HeaderFields::kSerial, QStringLiteral("2"));
  // Only the full serial "AB12" matches the seeded row; the prefix "AB1" left the default model.
  EXPECT_EQ(header.text(HeaderFields::kClientModel), u"PSX-20");
  EXPECT_EQ(header.client_model(), u"PSX-20");
  EXPECT_EQ(header.serial(), u"AB12");
  Type(HeaderFields::kSerial, QStringLiteral("'"));  // an apostrophe is just data
  // A serial with no row puts the model back to "0000" rather than keeping the last match.
  EXPECT_EQ(header.text(HeaderFields::kClientModel), u"0000");
}

TEST_F(HeaderFieldsTest, StartUpCopyFillsAnEmptyClientModel) {
  header.SetText(HeaderFields::kClientModel, QString());
  header.CopyToValues();
  // An empty client model is filled with "0000" both in the field and in the kept value.
  EXPECT_EQ(header.text(HeaderFields::kClientModel), u"0000");
  EXPECT_EQ(header.client_model(), u"0000");
}

TEST_F(HeaderFieldsTest, ATextTheRecordsCannotHoldIsRefusedNotCut) {
  const struct {
    int field;
    const char* text;
    const char* kept;  // nullptr: refused, the previous text stays
  } cases[] = {
      {HeaderFields::kAmbient, "1e5", nullptr},  // 100000 degrees
      {HeaderFields::kAmbient, "-100", nullptr},
      {HeaderFields::kAmbient, "1e2", "100"},
      {HeaderFields::kAmbient, "-45.5", "-45.5"},  // as typed until left; -46 kept
      {HeaderFields::kSerial, "12345678901234567", nullptr},
      {HeaderFields::kSerial, "1234567890123456", "1234567890123456"},
      {HeaderFields::kTester, "a tester with a long name", nullptr},
      {HeaderFields::kSerial, "KV\x7f" "1", nullptr},  // the unit carries printable ASCII only
      {HeaderFields::kSerial, "KV 1-~", "KV 1-~"},
  };
  for (const auto& c : cases) {
    // The text is read before the call so that a refused text can be shown to leave the field as
    // it was.
    const QString before = header.text(c.field);
    const QString refusal = header.SetText(c.field, QLatin1String(c.text));
    EXPECT_EQ(refusal.isEmpty(), c.kept != nullptr) << c.text;
    EXPECT_EQ(header.text(c.field), c.kept ? QLatin1String(c.kept) : before) << c.text;
  }
  // The last accepted ambient text was "-45.5": the field still shows it, since it was never left,
  // while the value is rounded down to -46.
  EXPECT_EQ(header.ambient(), u"-46");
}
}  // namespace
}  // namespace cal
