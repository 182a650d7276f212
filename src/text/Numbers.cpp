/*
 * Parses numbers for options. parseDecimal checks the digits, fraction and exponent by hand before
 * strtod sees the string, so forms that strtod also takes (a sign, leading space, hex, inf, nan)
 * are refused. parseDurationText strips one unit letter and goes through parseDecimal.
 * parseLongLong parses on its own and saturates.
 */
#include "text/Numbers.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace kor {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool parseDecimal(const std::string& text, double& value) {
  size_t end = 0;
  bool digits = false;
  // Digits in either part count: ".5" and "5." pass, "." and "" fail.
  for (; end < text.size() && isDigit(text[end]); ++end) digits = true;
  if (end < text.size() && text[end] == '.')
    for (++end; end < text.size() && isDigit(text[end]); ++end) digits = true;
  if (!digits) return false;
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    size_t exponent = end + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    const size_t exponentStart = exponent;
    while (exponent < text.size() && isDigit(text[exponent])) ++exponent;
    // "1e" and "1e+" fail.
    if (exponent == exponentStart) return false;
    end = exponent;
  }
  if (end != text.size()) return false;
  const double parsed = std::strtod(text.c_str(), nullptr);  // 1e400 is HUGE_VAL: out of range
  if (!std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

bool parseDurationText(const std::string& text, double& seconds) {
  static const std::string units = "dhms";
  static const double scales[] = {86400, 3600, 60, 1};
  // The unit is the last character: "1.5h" gives "1.5" with scale 3600, so 5400 seconds.
  const size_t unit = text.empty() ? std::string::npos : units.find(text.back());
  const std::string number = unit == std::string::npos ? text : text.substr(0, text.size() - 1);
  const double scale = unit == std::string::npos ? 1 : scales[unit];
  double value = 0;
  // A finite value can still overflow once scaled: "1e308d" is refused.
  if (!parseDecimal(number, value) || !std::isfinite(value * scale)) return false;
  seconds = value * scale;
  return true;
}

long long parseLongLong(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned long long value = 0;
  // The negative limit is 2^63, so LLONG_MIN can be reached.
  const unsigned long long limit = negative ? static_cast<unsigned long long>(LLONG_MAX) + 1 : LLONG_MAX;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    unsigned digit = static_cast<unsigned>(text[i] - '0');
    // value*10+digit exceeds limit exactly when this holds. At 922337203685477580, digit 8
    // saturates, but digit 7 still gives LLONG_MAX.
    if (value > (limit - digit) / 10) {
      value = limit;
      break;
    }
    value = value * 10 + digit;
  }
  // 2^63 cannot be negated as a long long, so it maps straight to LLONG_MIN.
  if (negative) return value == limit ? LLONG_MIN : -static_cast<long long>(value);
  return static_cast<long long>(value);
}

}  // namespace kor
