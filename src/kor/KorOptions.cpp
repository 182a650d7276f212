/*
 * Turns kor's command-line words into a KorOptions, checking each value as it is read and the
 * whole set once all words are seen. It also holds the help text and builds the ssh command for a
 * remote host. Every parser raises std::runtime_error with the text shown after "kor: ", so the
 * first bad word stops the start. Words are taken in order: a repeated option keeps its last
 * value, except --env, which appends.
 */
#include "kor/KorOptions.h"

#include <cctype>
#include <limits>
#include <stdexcept>

#include "base/Paths.h"
#include "base/TerminalLimits.h"
#include "text/Numbers.h"

namespace kor {

namespace {

// Empty text fails, so a missing half of a size such as "24x" is rejected here.
bool allDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// A decimal number without sign, at most max; raises with what on failure.
unsigned long long parseNumber(const std::string& text, unsigned long long max, const std::string& what) {
  // At most 19 digits stays below the largest unsigned long long, so std::stoull cannot raise
  // out_of_range and every failure carries the message what.
  if (!allDigits(text) || text.size() > 19) throw std::runtime_error(what);
  unsigned long long value = std::stoull(text);
  if (value > max) throw std::runtime_error(what);
  return value;
}

}  // namespace

double parseSeconds(const std::string& text) {
  double seconds = 0;
  // Written as !(seconds > 0) so that a NaN, which compares false, fails too.
  if (!parseDecimal(text, seconds) || !(seconds > 0) || seconds > 1e9)
    throw std::runtime_error("invalid time '" + text + "' (use seconds, e.g. 30 or 2.5)");
  return seconds;
}

double parseDuration(const std::string& text) {
  double seconds = 0;
  // Unlike parseSeconds, 0 passes: --linger 0 means the session ends with its shell.
  if (!parseDurationText(text, seconds) || seconds > 1e9)
    throw std::runtime_error("invalid duration '" + text + "' (a number, then d, h, m or s: 30m, 8h, 0)");
  return seconds;
}

std::pair<std::string, std::string> parseEnvironmentEntry(const std::string& text) {
  const size_t equals = text.find('=');
  const std::string name = text.substr(0, equals);
  // name is the text before the first '='. Without any '=' it is the whole text, but valid is
  // already false. The value may be empty or hold more '=': "A=b=c" gives ("A", "b=c").
  bool valid = equals != std::string::npos && !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0]));
  for (char c : name) valid = valid && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
  if (!valid) throw std::runtime_error("invalid --env '" + text + "' (use NAME=VALUE, NAME of letters, digits and _)");
  return {name, text.substr(equals + 1)};
}

size_t parseByteSize(const std::string& text) {
  const std::string bad = "invalid size '" + text + "' (use bytes or a K, M or G suffix, e.g. 64M)";
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  // Twelve digits stay below 10^12, so std::stoull cannot overflow, and the check against size_t
  // below handles the multiplied value.
  if (digits == 0 || digits > 12) throw std::runtime_error(bad);
  unsigned long long value = std::stoull(text.substr(0, digits));
  std::string suffix = text.substr(digits);
  for (char& c : suffix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  unsigned long long unit = 1;
  if (!suffix.empty() && suffix != "B") {
    char letter = suffix[0];
    std::string rest = suffix.substr(1);
    // The suffix is uppercased first, so "k", "kb", "KiB" and "Mb" are accepted. Every unit is a
    // power of 1024, and "B" alone means plain bytes. For example, "64M" gives value 64 times unit
    // 1048576, which is 67108864.
    if (rest != "" && rest != "B" && rest != "IB") throw std::runtime_error(bad);
    if (letter == 'K') unit = 1024ull;
    else if (letter == 'M') unit = 1024ull * 1024;
    else if (letter == 'G') unit = 1024ull * 1024 * 1024;
    else throw std::runtime_error(bad);
  }
  // The limit is checked by division, so the multiplication below never wraps.
  if (value > std::numeric_limits<size_t>::max() / unit) throw std::runtime_error(bad);
  return static_cast<size_t>(value * unit);
}

void parseTermSize(const std::string& text, int& rows, int& cols) {
  const std::string bad = "invalid terminal size '" + text + "' (use ROWSxCOLS, e.g. 24x80)";
  // The first x or X splits the text. With "24x80x1" the column part "80x1" fails allDigits.
  size_t x = text.find_first_of("xX");
  if (x == std::string::npos) throw std::runtime_error(bad);
  unsigned long long r = parseNumber(text.substr(0, x), 65535, bad);
  unsigned long long c = parseNumber(text.substr(x + 1), 65535, bad);
  // A non-empty answer from terminalTooSmall is the reason for refusing. The 65535 cap keeps the
  // casts to int in range.
  const std::string tooSmall = terminalTooSmall(static_cast<long long>(r), static_cast<long long>(c));
  if (!tooSmall.empty()) throw std::runtime_error("invalid terminal size '" + text + "': " + tooSmall);
  rows = static_cast<int>(r);
  cols = static_cast<int>(c);
}

// Flags are matched by whole word. Words without a leading '-', and "-" alone, are positional.
// "--" makes every later word positional.
KorOptions parseKorArgs(const std::vector<std::string>& args) {
  KorOptions options;
  std::vector<std::string> positional;
  bool sawScrollback = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (word == "-h" || word == "--help") {
      options.help = true;
      continue;
    }
    if (word == "-v" || word == "--version") {
      options.version = true;
      continue;
    }
    if (word == "--ctl") {
      options.ctl = true;
      continue;
    }
    if (word.size() < 2 || word[0] != '-') {
      positional.push_back(word);
      continue;
    }
    std::string key = word;
    std::string value;
    bool inlineValue = false;
    size_t equals = word.find('=');
    // Only long options take "--key=value". "-x=1" stays whole and is rejected as unknown, and so
    // is "--help=1", because a flag matches only as a whole word.
    if (word.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      key = word.substr(0, equals);
      value = word.substr(equals + 1);
      inlineValue = true;
    }
    static const char* const valued[] = {"--name", "--ctl-socket", "--command", "--shell",
                                         "--scrollback", "--size", "--login-timeout", "--linger",
                                         "--linger-output", "--cwd", "--env", "--audit", "--audit-rotate"};
    bool known = false;
    for (const char* option : valued) known = known || key == option;
    // A word is known only if it is one of the valued options. The check comes before any value is
    // consumed, so an unknown option never swallows the next word.
    if (!known) throw std::runtime_error("unknown option '" + word + "' (see kor --help)");
    if (!inlineValue) {
      if (i + 1 >= args.size()) throw std::runtime_error("option '" + key + "' needs a value");
      // The next word is taken even if it starts with '-': "--name --ctl" names the session
      // "--ctl".
      value = args[++i];
    }
    if (key == "--name") options.name = value;
    else if (key == "--ctl-socket") options.ctlSocket = value;
    else if (key == "--command") options.command = value;
    else if (key == "--shell") options.shell = value;
    else if (key == "--size") parseTermSize(value, options.rows, options.cols);
    else if (key == "--login-timeout") options.loginTimeout = parseSeconds(value);
    else if (key == "--linger") options.linger = parseDuration(value);
    else if (key == "--linger-output") options.lingerOutput = parseByteSize(value);
    else if (key == "--cwd") {
      if (value.empty()) throw std::runtime_error("--cwd needs a directory");
      options.cwd = value;
    } else if (key == "--env") options.environment.push_back(parseEnvironmentEntry(value));
    else if (key == "--audit") {
      if (value.empty()) throw std::runtime_error("--audit needs a file or a directory");
      options.audit = value;
    } else if (key == "--audit-rotate") {
      options.auditRotate = parseByteSize(value);
      // kMinScrollback is 1024, which is the 1K in the message.
      if (options.auditRotate < kMinScrollback) throw std::runtime_error("--audit-rotate must be at least 1K");
    }
    else if (key == "--scrollback") {
      options.scrollback = parseByteSize(value);
      // The range is checked only for an explicit --scrollback, after the loop, so the order of
      // the words does not matter.
      sawScrollback = true;
    }
  }
  // Help and version skip the required-option checks, so "kor --help" works alone. A bad value
  // before the flag has still raised.
  if (options.help || options.version) return options;
  if (!options.ctl) throw std::runtime_error("only control mode is supported (kor --ctl --name NAME HOST)");
  if (options.name.empty()) throw std::runtime_error("--name NAME is required");
  const std::string nameProblem = newSessionNameProblem(options.name);
  if (!nameProblem.empty()) throw std::runtime_error(nameProblem);
  if (sawScrollback && (options.scrollback < kMinScrollback || options.scrollback > kMaxScrollback))
    throw std::runtime_error("--scrollback must be between " + std::to_string(kMinScrollback) + " and " +
                             std::to_string(kMaxScrollback) + " bytes");
  if (positional.empty()) throw std::runtime_error("HOST is required (kor --ctl --name NAME HOST)");
  // With two or more positional words, the first one is named, since HOST must be the only one.
  // For example, "kor --ctl --name a h1 h2" reports 'h1'.
  if (positional.size() > 1)
    throw std::runtime_error("unexpected argument '" + positional[0] + "' (HOST comes last)");
  options.host = positional[0];
  if (options.host.empty()) throw std::runtime_error("HOST must not be empty");
  return options;
}

std::string korHelpText() {
  return "kor: the session daemon of korctl\n"
         "\n"
         "Usage:\n"
         "  kor --ctl --name NAME [OPTION...] HOST\n"
         "\n"
         "Starts a terminal session in the background and serves it on a control socket\n"
         "(~/.kor/control/NAME.sock, or $KOR_CONTROL_DIR/NAME.sock). HOST is localhost,\n"
         "127.0.0.1, ::1 or this machine's name for a local login shell, or\n"
         "[user@]host[:port] for a shell over ssh -tt.\n"
         "\n"
         "  --ctl                 control mode (the only mode)\n"
         "  --name NAME           session name\n"
         "  --ctl-socket PATH     serve on PATH instead of the default socket\n"
         "  --command TEXT        first line typed into the shell (the last one counts)\n"
         "  --shell PATH          local shell (default: $SHELL, the password database, /bin/sh)\n"
         "  --scrollback SIZE     output kept for readers (default 64M, at most 255.9M)\n"
         "  --size ROWSxCOLS      initial terminal size (default 24x80)\n"
         "  --login-timeout S     wait up to S seconds for a remote login (default 30)\n"
         "  --cwd DIR             the shell starts in DIR (over ssh: the set-up line changes to it)\n"
         "  --env NAME=VALUE      set NAME in the shell's environment (repeatable; over ssh: exported\n"
         "                        by the set-up line)\n"
         "  --linger DUR          an ended session stays readable for DUR (default 8h; 0: it ends\n"
         "                        with its shell; e.g. 30m, 2d)\n"
         "  --linger-output SIZE  output an ended session keeps (default: all its window holds)\n"
         "  --audit PATH          append the session's recording (asciicast v2: output, resizes, and\n"
         "                        each input with who typed it; never a secret) to the file PATH as\n"
         "                        it happens, or, for a directory, to new files there\n"
         "  --audit-rotate SIZE   in an audit directory, start a new file from this size (default 64M)\n"
         "  -h, --help            print this help\n"
         "  -v, --version         print the kor version\n"
         "\n"
         "The manual tells more: man kor (and man korctl for the commands).\n";
}

std::vector<std::string> sshCommand(const std::string& host, const std::string& loginNotice) {
  std::string target = host;
  std::string port;
  size_t at = target.find('@');
  // The colon search starts after '@', so "me@host:2222" gives target "me@host" and port "2222".
  // "::1" has a second colon, so it keeps no port.
  size_t colon = target.find(':', at == std::string::npos ? 0 : at + 1);
  // One colon after the host part is a port; several are an IPv6 address without a port.
  if (colon != std::string::npos && target.find(':', colon + 1) == std::string::npos) {
    port = target.substr(colon + 1);
    target.erase(colon);
  }
  // -tt forces a remote terminal. ControlPath=none stops use of a shared connection, and
  // PermitLocalCommand=yes is what lets ssh run LocalCommand, which sends the notice once the
  // login succeeds.
  std::vector<std::string> command{"ssh", "-tt", "-o", "ControlPath=none", "-o", "PermitLocalCommand=yes",
                                   "-o", "LocalCommand=" + loginNotice};
  // "host:" leaves an empty port, so no -p is passed and ssh uses its default.
  if (!port.empty()) {
    command.push_back("-p");
    command.push_back(port);
  }
  command.push_back("--");  // a host never reads as an ssh option
  command.push_back(target);
  return command;
}

}  // namespace kor
