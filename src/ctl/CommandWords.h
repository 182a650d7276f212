#pragma once
// The one rule for the words after a command word, checked before the option library reads
// them, so every command refuses the same things with messages that name the option:
// - a value in seconds (an option whose value is S) is a decimal number, digits with an
//   optional fraction and exponent and no sign, from 0 to kMaxSeconds: no NaN, no infinity,
//   nothing too large to hold, and nothing negative except where a value of 0 or less has a
//   meaning (read's and wait's --timeout, kill's --wait), which take a leading minus;
// - a count or byte offset (an option whose value is N; resize's ROWS and COLS) is a whole
//   decimal number from 0 (a cursor from -1, the oldest byte; read's and expect's cursors
//   anything a signed 64-bit number holds) to the most its type holds;
// - a word left over once the command's own arguments are taken is refused, not ignored.
#include <string>
#include <vector>

#include <cxxopts.hpp>

namespace kor {

// The longest duration any command takes, in seconds (about 31 years): enough for "no limit",
// and far from what a deadline on the steady clock can hold.
constexpr double kMaxSeconds = 1e9;

// A number of seconds as the command line writes it (see above, the unit left to the caller);
// false, seconds unchanged, for anything else or a number beyond kMaxSeconds.
bool parseSeconds(const std::string& text, double& seconds);

// What is wrong with the words after the command word, given its option table; "" when they
// follow the rule (or ask for help, which is then all that is done).
std::string commandWordsProblem(const cxxopts::Options& options, const std::vector<std::string>& words);

}  // namespace kor
