// The nibble codec on any cell text, scale and value: decoded bytes encode to nibble text
// that decodes to the same value, and well-formed cells come back unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "fuzz_check.h"
#include "link/nibble_codec.h"

using namespace cal;

namespace {

bool IsCell(const QString& text) { return text.size() == 2 && IsNibbleText(text); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const int16_t scale = input.ConsumeIntegral<int16_t>();
  const int16_t number = input.ConsumeIntegral<int16_t>();
  // Raw bits, so NaN, infinities and subnormals come too.
  const float value = std::bit_cast<float>(input.ConsumeIntegral<uint32_t>());
  const bool product_scale_is_100 = input.ConsumeBool();
  const std::string rest = input.ConsumeRemainingBytesAsString();
  const QString text = QString::fromLatin1(rest.data(), static_cast<qsizetype>(rest.size()));

  bool ok = false;
  const int byte = DecodeByte(text).toInt(&ok);
  FUZZ_CHECK(ok && byte >= 0 && byte <= 255);
  const QString byte_cell = EncodeByte(static_cast<int16_t>(byte));
  FUZZ_CHECK(IsCell(byte_cell));
  FUZZ_CHECK(DecodeByte(byte_cell).toInt() == byte);
  if (IsCell(text)) FUZZ_CHECK(byte_cell == text);

  const int signed_byte = DecodeSignedByte(text).toInt(&ok);
  FUZZ_CHECK(ok && signed_byte >= -127 && signed_byte <= 127);
  const QString signed_cell = EncodeSignedByte(static_cast<int16_t>(signed_byte));
  FUZZ_CHECK(IsCell(signed_cell));
  FUZZ_CHECK(DecodeSignedByte(signed_cell).toInt() == signed_byte);

  // Any number encodes to a cell; the editor's range comes back as it went in.
  const QString number_cell = EncodeByte(number);
  FUZZ_CHECK(IsCell(number_cell));
  FUZZ_CHECK(DecodeByte(number_cell).toInt() == std::clamp<int>(number, 0, 255));
  const QString signed_number_cell = EncodeSignedByte(number);
  FUZZ_CHECK(IsCell(signed_number_cell));
  if (number >= -127 && number <= 127) FUZZ_CHECK(DecodeSignedByte(signed_number_cell).toInt() == number);

  FUZZ_CHECK(std::isfinite(DecodeScaled(text, scale)));
  FUZZ_CHECK(IsCell(EncodeScaled(value, scale)));

  // With the scales the calibration uses, a correction cell survives decoding and encoding
  // ("80", minus zero, comes back as "00").
  const int16_t product_scale = product_scale_is_100 ? 100 : 1000;
  if (IsCell(text)) {
    const QString again = EncodeScaled(DecodeScaled(text, product_scale), product_scale);
    FUZZ_CHECK(again == (text == u"80" ? QStringLiteral("00") : text));
  }
  return 0;
}
