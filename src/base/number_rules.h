#pragma once

#include <QString>
#include <cstdint>
#include <optional>

// The station's rules for turning texts into numbers and numbers into texts.
namespace cal {

// Lenient number reading: blanks are ignored, the longest leading decimal number
// (sign, digits, point, exponent such as "E+01") is taken; 0 when there is none.
double ReadNumber(QStringView text);
// The same reading, or nothing when the text holds no leading number.
std::optional<double> LeadingNumber(QStringView text);

// Formats with a fixed pattern such as "000", "0.00" or "0.00A": the zeros before the
// point give the least number of whole digits, those after it the decimals, and any
// trailing text is copied. Halves go away from zero, judged on the value's shortest
// single-precision decimal text (so 2.675f gives "2.68").
QString FormatPattern(float value, QStringView pattern);

// Conversion to a 16-bit integer, halves to the even neighbour; nothing when out of range.
std::optional<int16_t> ToInt16(double value);

// Whole part, rounding down (25.7 gives 25, -0.5 gives -1).
double WholePart(double value);

// Shortest decimal text of a single, at most 7 significant digits ("20", "60.5", "9.99").
QString SingleText(float value);

// The last comma of a number text becomes a point ("1,234,5" gives "1,234.5").
QString FutComma(const QString& text);

}  // namespace cal
