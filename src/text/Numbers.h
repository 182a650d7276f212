#pragma once
// How every program of korctl writes a number of seconds and a duration, so the command line
// and the daemon's own options take the same words and refuse the same ones.
#include <string>

namespace kor {

// A decimal number: digits with an optional fraction and exponent, no sign, no space
// ("0.5", "30", "1e3", ".5"). False, value unchanged, for anything else and for a value too
// large to hold (NaN and infinity are never written this way).
bool parseDecimal(const std::string& text, double& value);

// A decimal number with an optional unit, d, h, m or s (seconds when none): "30m", "1.5h",
// "90". False, seconds unchanged, for anything else.
bool parseDurationText(const std::string& text, double& seconds);

// A number as atoll reads it (leading white space, an optional sign, the digits up to the first
// other character; none give 0), saturating at the 64-bit limits instead of overflowing.
long long parseLongLong(const std::string& text);

}  // namespace kor
