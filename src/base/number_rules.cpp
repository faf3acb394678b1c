/*
 * Converts between texts and numbers by the station's rules. LeadingNumber copies the text without
 * blanks into ASCII, scans the longest sign, digits, point and exponent prefix, and hands it to
 * from_chars. FormatPattern prints the single's shortest fixed decimal text and rounds that text
 * digit by digit.
 */
#include "base/number_rules.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <string>

namespace cal {

namespace {

bool IsBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\n'; }

// Adds one unit in the last place to a string of decimal digits; returns true on carry out.
bool IncrementDigits(std::string& digits) {
  // Walks from the last digit, turning 9s into 0 and carrying on: "199" gives "200", and "999"
  // gives "000" and true, so the caller puts a 1 in front.
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return false;
    }
    *it = '0';
  }
  return true;
}

}  // namespace

double ReadNumber(QStringView text) { return LeadingNumber(text).value_or(0.0); }

std::optional<double> LeadingNumber(QStringView text) {
  std::string s;
  s.reserve(text.size());
  for (QChar c : text) {
    // Blanks are dropped anywhere, so "- 1 2.5" reads -12.5; a non-ASCII character becomes '?',
    // which ends the number.
    if (!IsBlank(c)) s.push_back(c.unicode() < 128 ? static_cast<char>(c.unicode()) : '?');
  }
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  // A sign or point without any digit, such as "-." or "E5", is no number.
  if (digits == 0) return std::nullopt;
  size_t end = i;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    size_t exp_digits = 0;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j, ++exp_digits;
    // An E without digits is left out, so "3E" reads 3.
    if (exp_digits > 0) end = j;
  }
  // from_chars rejects a leading '+'.
  size_t start = s[0] == '+' ? 1 : 0;
  double value = 0.0;
  auto result = std::from_chars(s.data() + start, s.data() + end, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity so that range checks can refuse it; underflow as 0.
    bool huge = std::strtod(s.substr(start, end - start).c_str(), nullptr) != 0.0;
    return huge ? (s[0] == '-' ? -HUGE_VAL : HUGE_VAL) : 0.0;
  }
  return value;
}

QString FormatPattern(float value, QStringView pattern) {
  qsizetype pos = 0;
  int whole_digits = 0;
  int decimals = 0;
  while (pos < pattern.size() && pattern[pos] == u'0') ++whole_digits, ++pos;
  if (pos < pattern.size() && pattern[pos] == u'.') {
    ++pos;
    while (pos < pattern.size() && pattern[pos] == u'0') ++decimals, ++pos;
  }
  const QString suffix = pattern.mid(pos).toString();
  if (!std::isfinite(value)) return QString::number(value) + suffix;

  // Round on the decimal text of the single, not on its binary value.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed);
  std::string text(buf, res.ptr);
  const size_t point = text.find('.');
  std::string whole = point == std::string::npos ? text : text.substr(0, point);
  std::string frac = point == std::string::npos ? std::string() : text.substr(point + 1);
  // Rounds on the first dropped digit. For 9.996f with "0.00", frac is "996" and the dropped digit
  // is "6"; the carry through "999" makes "1000", which comes out as 10.00.
  bool round_up = static_cast<int>(frac.size()) > decimals && frac[decimals] >= '5';
  frac.resize(decimals, '0');
  std::string digits = whole + frac;
  if (round_up && IncrementDigits(digits)) digits.insert(digits.begin(), '1');
  whole = digits.substr(0, digits.size() - decimals);
  frac = digits.substr(digits.size() - decimals);
  // Leading zeros are removed and then padded back to the pattern's width; with no zero before the
  // point, 0.3f with ".0" prints as ".3".
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  if (static_cast<int>(whole.size()) < whole_digits) {
    whole.insert(0, whole_digits - whole.size(), '0');
  }
  // A negative value that rounds to zero prints unsigned: -0.004f with "0.00" gives "0.00".
  const bool is_zero = digits.find_first_not_of('0') == std::string::npos;
  std::string out = (std::signbit(value) && !is_zero) ? "-" : "";
  out += whole;
  if (decimals > 0) out += "." + frac;
  return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size())) + suffix;
}

std::optional<int16_t> ToInt16(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double rounded = std::nearbyint(value);  // default mode: halves to even
  // Range is tested after rounding: 32767.4 is accepted as 32767, while 32767.6 rounds to 32768
  // and is refused.
  if (rounded < -32768.0 || rounded > 32767.0) return std::nullopt;
  return static_cast<int16_t>(rounded);
}

double WholePart(double value) { return std::floor(value); }

QString SingleText(float value) {
  // Both zeros, -0.0f included, give a plain "0".
  if (value == 0.0f) return QStringLiteral("0");
  return QString::number(static_cast<double>(value), 'g', 7);
}

QString FutComma(const QString& text) {
  const qsizetype comma = text.lastIndexOf(u',');
  // Without a comma the text comes back unchanged.
  if (comma < 0) return text;
  QString result = text;
  result[comma] = u'.';
  return result;
}

}  // namespace cal
