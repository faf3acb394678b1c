/*
 * Checks the nibble codec's conversions between text and numbers against fixed tables of cases,
 * and prints each failure with its input. In the cases, the characters '0' to '?' stand for nibble
 * values 0 to 15, and the first character is the high nibble. Signed bytes keep the sign in the
 * top bit and a magnitude of up to 127. Scaled values are these signed counts divided by the
 * scale.
 */
#include "link/nibble_codec.h"

#include <gtest/gtest.h>

namespace cal {
namespace {

TEST(NibbleCodec, DecodeByte) {
  // ":;" gives 10*16+11 = 171. A lone "?" fills only the high nibble, 15*16 = 240, and empty text
  // gives 0.
  const std::pair<const char*, const char*> cases[] = {
      {"00", "0"}, {":;", "171"}, {"??", "255"}, {"?", "240"}, {"", "0"},
      {"=>", "222"}, {"0=", "13"}, {"123", "19"},  // the last character is the low nibble
      {"1x", "17"},                                // unmapped: keeps the value before it
      {"x5", "5"},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(DecodeByte(QString::fromLatin1(text)), QLatin1String(value)) << text;
  }
}

TEST(NibbleCodec, DecodeSignedByte) {
  // "85" has the sign bit set with a magnitude of 5, so it reads as -5; "80" is a negative zero
  // and comes back as 0.
  const std::pair<const char*, const char*> cases[] = {
      {"05", "5"}, {"85", "-5"}, {"80", "0"}, {"??", "-127"}, {"7?", "127"}, {"81", "-1"}};
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(DecodeSignedByte(QString::fromLatin1(text)), QLatin1String(value)) << text;
  }
}

TEST(NibbleCodec, DecodeScaled) {
  // "7;" is 123 counts over 1000, which is 0.123. In "7x" both nibbles take the 7, so 7*16+7 = 119
  // counts, or 1.19 at scale 100.
  const struct {
    const char* text;
    int16_t scale;
    float value;
  } cases[] = {
      {"85", 100, -0.05f}, {"05", 100, 0.05f},   {"7;", 1000, 0.123f}, {"80", 100, 0.0f},
      {"80", 1000, 0.0f},  {"8?", 1000, -0.015f}, {"83", 100, -0.03f}, {"00", 100, 0.0f},
      {"??", 100, -1.27f}, {"7x", 100, 1.19f},  // unmapped second character takes the first's value
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(DecodeScaled(QString::fromLatin1(c.text), c.scale), c.value) << c.text;
  }
}

TEST(NibbleCodec, EncodeScaled) {
  // At scale 100, 0.025 is 2.5 counts and encodes as 3 ("03"). At scale 1000, both 0.0049 and
  // 0.0045 become 5 counts.
  const struct {
    float value;
    int16_t scale;
    const char* text;
  } cases[] = {
      {0.05f, 100, "05"},    {-0.05f, 100, "85"},  {0.123f, 1000, "7;"}, {-2.0f, 100, "??"},
      {0.0049f, 1000, "05"}, {0.0045f, 1000, "05"}, {0.025f, 100, "03"}, {-0.03f, 100, "83"},
      {0.0f, 100, "00"},
      // The magnitude stops at 127 counts so the sign never flips.
      {1.30f, 100, "7?"},    {2.0f, 100, "7?"},    {-1.30f, 100, "??"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeScaled(c.value, c.scale), QLatin1String(c.text)) << c.value;
  }
}

// Each count from -127 to 127 at scale 100 must survive encoding and then decoding, so the float
// rounding in count/100 never shifts a count.
TEST(NibbleCodec, ScaledCountsComeBackUnchanged) {
  for (int count = -127; count <= 127; ++count) {
    const float volts = static_cast<float>(count) / 100.0f;
    EXPECT_FLOAT_EQ(DecodeScaled(EncodeScaled(volts, 100), 100), volts) << count;
  }
}

TEST(NibbleCodec, EncodeByteAndSignedByte) {
  const std::pair<int16_t, const char*> bytes[] = {{0, "00"},   {171, ":;"}, {200, "<8"},
                                                   {221, "=="}, {300, "??"}, {13, "0="},
                                                   {208, "=0"}, {255, "??"}};
  for (const auto& [value, text] : bytes) EXPECT_EQ(EncodeByte(value), QLatin1String(text)) << value;
  // A magnitude beyond 127, as in -200, is clamped to 127 with the sign kept.
  const std::pair<int16_t, const char*> signed_bytes[] = {
      {5, "05"}, {-5, "85"}, {-127, "??"}, {-200, "??"}, {0, "00"}};
  for (const auto& [value, text] : signed_bytes) {
    EXPECT_EQ(EncodeSignedByte(value), QLatin1String(text)) << value;
  }
}

}  // namespace
}  // namespace cal
