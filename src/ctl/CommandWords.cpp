#include "ctl/CommandWords.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "text/Numbers.h"

namespace kor {

namespace {

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// A word the option library would take for an option, although a user means a number.
bool looksNegative(const std::string& word) {
  return word.size() > 1 && word[0] == '-' && (isDigit(word[1]) || word[1] == '.');
}

// What a value must be: seconds (negative ones too, with signedSeconds), or a whole number in
// [least, most].
struct NumberRule {
  bool seconds = false;
  bool signedSeconds = false;
  long long least = 0;
  long long most = LLONG_MAX;
};

// The options whose values of 0 or less mean something callers rely on, as "PROGRAM --NAME": a
// read or a wait with a time limit of 0 or less reads once or times out at once (after its status
// lookup), kill --wait of 0 or less does not wait, read sends any cursor as it is given (the
// daemon answers a cursor before its window from the oldest byte kept), and expect takes a
// negative cursor for none given.
const std::set<std::string> kSignedOptions = {"korctl read --timeout", "korctl wait --timeout", "korctl kill --wait",
                                              "korctl read --cursor", "korctl expect --cursor"};

// The rule for an option of program (by its name and value placeholder) or a positional
// argument (by name); false for a value that is no number.
bool ruleFor(const std::string& program, const std::string& name, const std::string& placeholder, NumberRule& rule) {
  const bool isSigned = kSignedOptions.count(program + " --" + name) > 0;
  if (placeholder == "S") {
    rule.seconds = true;
    rule.signedSeconds = isSigned;
  } else if (placeholder == "N") {
    rule.least = isSigned ? LLONG_MIN : name == "cursor" ? -1 : 0;
  } else if (name == "ROWS" || name == "COLS") {
    rule.most = INT_MAX;
  } else {
    return false;
  }
  return true;
}

bool parseWhole(const std::string& text, const NumberRule& rule, long long& value) {
  size_t at = text.size() > 1 && text[0] == '-' ? 1 : 0;
  if (at == text.size()) return false;
  for (size_t i = at; i < text.size(); ++i)
    if (!isDigit(text[i])) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && value >= rule.least && value <= rule.most;
}

// "" when text follows the rule, else the message naming what (an option with its dashes, or a
// positional argument's name).
std::string numberProblem(const std::string& what, const std::string& text, const NumberRule& rule) {
  if (rule.seconds) {
    double seconds = 0;
    const bool negative = rule.signedSeconds && text.size() > 1 && text[0] == '-';
    if (parseSeconds(negative ? text.substr(1) : text, seconds)) return "";
    const std::string most = std::to_string(static_cast<long long>(kMaxSeconds));
    return what + " must be a number of seconds from " + (rule.signedSeconds ? "-" + most : std::string("0")) +
           " to " + most + " (got '" + text + "')";
  }
  long long value = 0;
  if (parseWhole(text, rule, value)) return "";
  return what + " must be a whole number from " + std::to_string(rule.least) + " to " + std::to_string(rule.most) +
         " (got '" + text + "')";
}

struct WordTable {
  std::map<std::string, cxxopts::HelpOptionDetails> options;  // by long name, positional ones too
  std::vector<cxxopts::HelpOptionDetails> positional;          // in the order they are taken
};

WordTable wordTable(const cxxopts::Options& options) {
  WordTable table;
  for (const std::string& group : options.groups()) {
    for (const cxxopts::HelpOptionDetails& option : options.group_help(group).options) {
      if (option.l.empty()) continue;
      if (group == "positional") table.positional.push_back(option);
      table.options[option.l.front()] = option;  // "--TEXT x" gives a positional argument too
    }
  }
  return table;
}

// An option the command does not know: once the command's text (CMD, TEXT) has been given, it
// is a word of that text left unquoted ("run dev ls -l"): said so. Otherwise "" (the option
// library refuses it in its words).
std::string unknownAfterText(const WordTable& table, size_t positionalTaken, const std::string& text,
                             const std::string& word) {
  if (positionalTaken == 0 || positionalTaken < table.positional.size()) return "";
  const std::string& last = table.positional[positionalTaken - 1].l.front();
  if (last != "CMD" && last != "TEXT") return "";
  return "unexpected word '" + word + "' after " + last + " (no option of this command): quote the whole " +
         (last == "CMD" ? std::string("command") : std::string("text")) + " as one word, as in '" + text + " " +
         word + "'";
}

}  // namespace

bool parseSeconds(const std::string& text, double& seconds) {
  double value = 0;
  if (!parseDecimal(text, value) || value > kMaxSeconds) return false;
  seconds = value;
  return true;
}

std::string commandWordsProblem(const cxxopts::Options& options, const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (word == "--") break;
    if (word == "-h" || word == "--help") return "";
  }
  const WordTable table = wordTable(options);
  size_t positionalTaken = 0;
  std::set<std::string> givenByName;  // positional arguments given as options ("--TEXT x")
  bool onlyPositional = false;        // after "--"
  std::string lastPositional;         // the last positional word taken
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!onlyPositional && word == "--") {
      onlyPositional = true;
      continue;
    }
    if (!onlyPositional && word.size() > 2 && word.compare(0, 2, "--") == 0) {
      const size_t equals = word.find('=');
      const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      const auto found = table.options.find(name);
      if (found == table.options.end()) return unknownAfterText(table, positionalTaken, lastPositional, word);
      if (found->second.is_boolean) continue;
      const cxxopts::HelpOptionDetails& option = found->second;
      std::string value;
      if (equals != std::string::npos) value = word.substr(equals + 1);
      else if (option.has_implicit) continue;
      else if (i + 1 < words.size()) value = words[++i];
      else continue;  // the library says the value is missing
      givenByName.insert(name);
      NumberRule rule;
      if (!ruleFor(options.program(), name, option.arg_help, rule)) continue;
      const std::string problem = numberProblem("--" + name, value, rule);
      if (!problem.empty()) return problem;
      continue;
    }
    if (!onlyPositional && word.size() > 1 && word[0] == '-' && !looksNegative(word)) {  // an option
      // Of one letter: only -h is any command's; anything else the library refuses.
      if (word != "-h") return unknownAfterText(table, positionalTaken, lastPositional, word);
      continue;
    }
    // A positional word, or one beyond them all; as the library does, a positional argument
    // already given by name is passed over.
    while (positionalTaken < table.positional.size() && !table.positional[positionalTaken].is_container &&
           givenByName.count(table.positional[positionalTaken].l.front()))
      ++positionalTaken;
    if (positionalTaken >= table.positional.size()) {
      std::string problem = "unexpected word '" + word + "'";
      const std::string before = i > 0 ? words[i - 1] : "";
      const auto found = table.options.find(before.size() > 2 ? before.substr(2) : "");
      if (before.compare(0, 2, "--") == 0 && found != table.options.end() && found->second.has_implicit &&
          !found->second.is_boolean)
        problem += " (" + before + " takes its value after '=': " + before + "=" + word + ")";
      return problem;
    }
    const cxxopts::HelpOptionDetails& slot = table.positional[positionalTaken];
    if (!slot.is_container) ++positionalTaken;
    lastPositional = word;
    NumberRule rule;
    if (ruleFor(options.program(), slot.l.front(), "", rule)) {
      const std::string problem = numberProblem(slot.l.front(), word, rule);
      if (!problem.empty()) return problem;
    }
  }
  return "";
}

}  // namespace kor
