// The number rules on any text, pattern and value: no crash or hang, readings agree, and
// formatted and shortest texts read back as the value they came from.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/number_rules.h"
#include "fuzz_check.h"

using namespace cal;

namespace {

QString TextOf(const std::string& bytes, bool utf8) {
  const auto n = static_cast<qsizetype>(bytes.size());
  return utf8 ? QString::fromUtf8(bytes.data(), n) : QString::fromLatin1(bytes.data(), n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const float value = std::bit_cast<float>(input.ConsumeIntegral<uint32_t>());
  const double number = std::bit_cast<double>(input.ConsumeIntegral<uint64_t>());
  const bool utf8 = input.ConsumeBool();
  const QString pattern = TextOf(input.ConsumeRandomLengthString(64), utf8);
  const QString text = TextOf(input.ConsumeRemainingBytesAsString(), utf8);

  const std::optional<double> leading = LeadingNumber(text);
  const double read = ReadNumber(text);
  FUZZ_CHECK(!std::isnan(read));
  FUZZ_CHECK(leading ? read == *leading : read == 0.0);

  const QString formatted = FormatPattern(value, pattern);
  qsizetype pos = 0;
  int decimals = 0;
  while (pos < pattern.size() && pattern[pos] == u'0') ++pos;
  const bool whole_digits = pos > 0;
  if (pos < pattern.size() && pattern[pos] == u'.') {
    ++pos;
    while (pos < pattern.size() && pattern[pos] == u'0') ++decimals, ++pos;
  }
  const QString suffix = pattern.mid(pos);
  FUZZ_CHECK(formatted.endsWith(suffix));
  // A suffix that could continue the number ("05", "0E3", "0 1") reads as part of it, and
  // with no digits asked for a value rounding to nothing leaves only the suffix.
  const bool suffix_ends_number =
      suffix.isEmpty() || !((suffix[0] >= u'0' && suffix[0] <= u'9') ||
                            QStringView(u".Ee \t\n").contains(suffix[0]));
  if (std::isfinite(value) && suffix_ends_number && (whole_digits || decimals > 0)) {
    // Rounded on the shortest decimal text, which is within half a unit in the last place
    // of the single: off by at most that and half the last decimal asked for.
    const double back = ReadNumber(formatted);
    const float magnitude = std::fabs(value);
    const float largest = std::numeric_limits<float>::max();
    const double ulp = std::max(magnitude - std::nextafter(magnitude, 0.0f),
                                std::nextafter(magnitude, largest) - magnitude);
    const double tolerance = 0.5 * std::pow(10.0, -decimals) + ulp + magnitude * 1e-12;
    FUZZ_CHECK(std::fabs(back - static_cast<double>(value)) <= tolerance);
  }

  const QString single = SingleText(value);
  FUZZ_CHECK(!single.isEmpty());
  if (std::isfinite(value)) {
    const double back = ReadNumber(single);
    FUZZ_CHECK(std::fabs(back - static_cast<double>(value)) <= std::fabs(value) * 1e-6);
  }

  if (const std::optional<int16_t> whole = ToInt16(number)) {
    FUZZ_CHECK(std::fabs(*whole - number) <= 0.5);
  } else {
    FUZZ_CHECK(!std::isfinite(number) || std::fabs(number) > 32767.0);
  }
  if (std::isfinite(number)) FUZZ_CHECK(WholePart(number) <= number && number - WholePart(number) <= 1.0);

  const QString pointed = FutComma(text);
  FUZZ_CHECK(pointed.size() == text.size());
  FUZZ_CHECK(pointed.count(QChar(u',')) == std::max<qsizetype>(0, text.count(QChar(u',')) - 1));
  return 0;
}
