#include "link/nibble_codec.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace cal {

namespace {

std::optional<int> NibbleOf(QChar c) {
  const int n = c.unicode() - 48;
  if (n < 0 || n > 15) return std::nullopt;
  return n;
}

QChar NibbleChar(int n) { return QChar(48 + n); }

}  // namespace

bool IsNibbleText(QStringView text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return NibbleOf(c).has_value(); });
}

namespace {

QString EncodeLimited(int n) {
  n = std::clamp(n, 0, 255);
  const QChar chars[2] = {NibbleChar(n / 16), NibbleChar(n % 16)};
  return QString(chars, 2);
}

// The byte value of a nibble text: the first character is the high nibble, every later one
// replaces the low nibble; an unmapped character keeps the value before it.
int ByteValue(QStringView text) {
  std::optional<int> high;
  std::optional<int> low;
  std::optional<int> previous;
  for (qsizetype i = 0; i < text.size(); ++i) {
    std::optional<int> value = NibbleOf(text[i]);
    if (!value) value = previous;
    if (i == 0) {
      high = value;
    } else {
      low = value;
    }
    previous = value;
  }
  return 16 * high.value_or(0) + low.value_or(0);
}

}  // namespace

QString DecodeByte(QStringView text) { return QString::number(ByteValue(text)); }

QString DecodeSignedByte(QStringView text) {
  const int b = ByteValue(text);
  return QString::number(b > 127 ? -(b - 128) : b);
}

float DecodeScaled(QStringView text, int16_t scale) {
  if (text == u"80" || scale == 0) return 0.0f;
  const int high = text.size() > 0 ? NibbleOf(text[0]).value_or(0) : 0;
  const int low = text.size() > 1 ? NibbleOf(text[1]).value_or(high) : 0;
  float n = static_cast<float>(16 * high + low);
  if (n > 128.0f) n = 128.0f - n;
  n /= static_cast<float>(scale);
  const double factor = scale == 100 ? 100.0 : 1000.0;
  return static_cast<float>(std::round(static_cast<double>(n) * factor) / factor);
}

QString EncodeScaled(float value, int16_t scale) {
  const float product = static_cast<float>(scale) * value;
  if (!std::isfinite(product)) return EncodeLimited(255);
  int n = static_cast<int>(std::clamp(std::round(product), -1000.0f, 1000.0f));
  // Sign and magnitude: the magnitude is limited to 127 counts so the sign survives.
  n = std::clamp(n, -127, 127);
  if (n < 0) n = 128 - n;
  return EncodeLimited(n);
}

QString EncodeByte(int16_t value) { return EncodeLimited(value); }

QString EncodeSignedByte(int16_t value) {
  return value < 0 ? EncodeByte(static_cast<int16_t>(std::min(128 - value, 255)))
                   : EncodeByte(value);
}

}  // namespace cal
