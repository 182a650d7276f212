#pragma once
#include <cmath>
#include <cstdio>
#include <string>

namespace kor {

// x without its fraction, toward zero, as std::trunc gives it. Written out because std::trunc is
// the one function the programs would take from libm, and a library loaded costs every session
// daemon two pages of private memory and every command its loading.
inline double wholePart(double x) {
  constexpr double kAllWhole = 4503599627370496.0;  // 2^52: from here on every double is whole
  if (!(std::fabs(x) < kAllWhole)) return x;  // nan and infinities too
  return static_cast<double>(static_cast<long long>(x));
}

// Seconds from the command line to whole milliseconds, truncated toward zero. Values that
// would overflow (1e300, inf) are clamped to +/-10^12 ms, so a huge limit means "practically
// forever", never "already expired"; nan counts as 0.
inline long long durationMillis(double seconds) {
  constexpr double limit = 1e12;
  if (std::isnan(seconds)) return 0;
  double ms = wholePart(seconds * 1000.0);
  if (ms > limit) return static_cast<long long>(limit);
  if (ms < -limit) return static_cast<long long>(-limit);
  return static_cast<long long>(ms);
}

// Seconds in messages: with the given number of decimals, rounded as printf's "%.Nf" does.
inline std::string secondsText(double seconds, int decimals) {
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", decimals, seconds);
  return text;
}

// A number in messages as printf's "%g" shows it.
inline std::string shortNumberText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace kor
