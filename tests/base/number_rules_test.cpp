#include "base/number_rules.h"

#include <gtest/gtest.h>

namespace cal {
namespace {

TEST(ReadNumber, TakesTheLongestLeadingNumber) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"0.12", 0.12},        {" 0.2", 0.2},           {"1 2 3", 123.0},      {"-0.05", -0.05},
      {"+3", 3.0},           {"2a", 2.0},             {"abc", 0.0},          {"", 0.0},
      {"-", 0.0},            {".", 0.0},              {".5", 0.5},           {"23.9", 23.9},
      {"0,12", 0.0},         {"1.2.3", 1.2},          {"+1.20000000E+01", 12.0},
      {"-1.5E-03\r\n", -0.0015}, {"5E", 5.0},         {"5E+", 5.0},          {"0200100 OK", 200100.0},
      {"1 e 2", 100.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ReadNumber(QString::fromLatin1(c.text)), c.value) << c.text;
}

TEST(ReadNumber, OverflowReadsAsInfinity) {
  EXPECT_TRUE(std::isinf(ReadNumber(u"1e400")));
  EXPECT_EQ(ReadNumber(u"1e-400"), 0.0);
}

TEST(FormatPattern, RoundsHalvesAwayFromZero) {
  const struct {
    float value;
    const char* pattern;
    const char* text;
  } cases[] = {
      {5.0f, "000", "005"},     {0.5f, "000", "001"},       {-0.5f, "000", "-001"},
      {99.94f, "000", "100"},   {12.25f, "0.0", "12.3"},    {2.675f, "0.00", "2.68"},
      {-2.675f, "0.00", "-2.68"}, {1.0005f, "0.000", "1.001"}, {0.0f, "0.00", "0.00"},
      {-0.001f, "0.00", "0.00"}, {9.995f, "0.00A", "10.00A"}, {20.0f, "0.0V", "20.0V"},
      {1234.5f, "000", "1235"}, {0.05f, "0.000", "0.050"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatPattern(c.value, QString::fromLatin1(c.pattern)), QLatin1String(c.text))
        << c.value << " " << c.pattern;
  }
}

TEST(ToInt16, RoundsHalvesToEvenAndRefusesOverflow) {
  EXPECT_EQ(ToInt16(2.5), 2);
  EXPECT_EQ(ToInt16(3.5), 4);
  EXPECT_EQ(ToInt16(-2.5), -2);
  EXPECT_EQ(ToInt16(2.6), 3);
  EXPECT_EQ(ToInt16(32767.4), 32767);
  EXPECT_EQ(ToInt16(-32768.0), -32768);
  EXPECT_EQ(ToInt16(32767.5), std::nullopt);
  EXPECT_EQ(ToInt16(1e9), std::nullopt);
  EXPECT_EQ(ToInt16(HUGE_VAL), std::nullopt);
}

TEST(WholePart, RoundsDown) {
  EXPECT_EQ(WholePart(25.7), 25.0);
  EXPECT_EQ(WholePart(-0.5), -1.0);
  EXPECT_EQ(WholePart(3.0), 3.0);
}

TEST(SingleText, IsTheShortestText) {
  EXPECT_EQ(SingleText(20.0f), u"20");
  EXPECT_EQ(SingleText(60.5f), u"60.5");
  EXPECT_EQ(SingleText(9.99f), u"9.99");
  EXPECT_EQ(SingleText(0.1f + 0.2f), u"0.3");
  EXPECT_EQ(SingleText(-1.0f), u"-1");
  EXPECT_EQ(SingleText(-0.0f), u"0");
  EXPECT_EQ(SingleText(3.3f), u"3.3");
}

TEST(FutComma, ReplacesOnlyTheLastComma) {
  EXPECT_EQ(FutComma(QStringLiteral("0,05")), u"0.05");
  EXPECT_EQ(FutComma(QStringLiteral("12")), u"12");
  EXPECT_EQ(FutComma(QStringLiteral("1,234,5")), u"1,234.5");
}

}  // namespace
}  // namespace cal
