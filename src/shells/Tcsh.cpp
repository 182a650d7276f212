// tcsh (and csh as tcsh): its own set-up line in its own syntax. Its hooks are the precmd alias,
// which writes the D and A marks ($status is the last exit status there, and tcsh keeps it for
// the user's next command), and the postcmd alias, which writes the C mark before the line's
// first command (tcsh runs it before every command, those of a sourced file too); history
// substitution is switched off (histchars), so a typed `!` stays itself. tcsh has no bracketed
// paste and runs what is typed line by line: a command of several lines, or one with bytes a
// terminal acts on, is written to a temporary file and sourced, all on one line, its status kept.
// A line editor takes lines of about 4 KiB: a longer one goes in pieces, a line each, ahead of
// that line.
#include "shells/ShellRow.h"

namespace kor {

namespace {

const char kHooks[] =
    R"sh(set __korctl_n=0; set __korctl_c=0; alias precmd 'set __korctl_s=$status; @ __korctl_n++; )sh"
    R"sh(printf "\033]133;D;%s;korctl=%s\007\033]133;A;korctl=%s\007" $__korctl_s $$.$__korctl_n $$.$__korctl_n'; )sh"
    R"sh(alias postcmd 'if ($__korctl_c != $__korctl_n) printf "\033]133;C;korctl=%s\007" $$.$__korctl_n; set __korctl_c=$__korctl_n')sh";

std::string setupLine(const SetupRequest& request) {
  std::string line = " set histchars=''; setenv KORCTL_SESSION '" + request.name + "'";
  if (!request.userCommand.empty()) line += "; " + request.userCommand;
  return line + "; eval \"$KORCTL_SETUP_TCSH\"; unsetenv KORCTL_SETUP_TCSH; echo \"KORCTL_EC=$status\"";
}

// printf's %b word of cmd, '!' encoded too (it would be history's in some set-ups).
std::string printfWord(const std::string& cmd) {
  std::string word = posixEncoded(cmd);  // ` eval "$(printf '%b' 'WORD')"`
  const size_t from = word.find("'%b' '") + 6;
  word = word.substr(from, word.rfind("')") - from);
  std::string out;
  for (char c : word) out += c == '!' ? std::string("\\0041") : std::string(1, c);
  return out;
}

std::string encoded(const std::string& cmd) {
  const std::string word = printfWord(cmd);
  const std::string run = "source $__korctl_f; set __korctl_s=$status; rm -f $__korctl_f; unset __korctl_f; ( exit $__korctl_s )";
  std::string lines;
  constexpr size_t kPiece = 600;
  if (word.size() <= kPiece)
    return " set __korctl_f=`mktemp` && env printf '%b' '" + word + "' >! $__korctl_f && " + run;
  // In pieces: never cut an escape (\0NNN, \\) in two.
  lines = " set __korctl_f=`mktemp`\r";
  for (size_t at = 0; at < word.size();) {
    size_t end = std::min(word.size(), at + kPiece);
    while (end < word.size()) {
      const size_t slash = word.rfind('\\', end - 1);
      if (slash == std::string::npos || slash < at || end - slash > 5) break;
      const bool pair = word[slash + 1] == '\\';
      if ((pair && end - slash >= 2) || (!pair && end - slash >= 5)) break;
      end = slash;
    }
    lines += " env printf '%b' '" + word.substr(at, end - at) + "' >> $__korctl_f\r";
    at = end;
  }
  return lines + " " + run;
}

ShellRow makeRow() {
  ShellRow row;
  row.name = "tcsh";
  row.programs = {"tcsh", "csh"};
  row.statusVar = true;
  row.hooks = kHooks;
  row.setup = ShellRow::Setup::kOwnLine;
  row.setupLine = setupLine;
  row.pastes = false;
  row.encoded = encoded;
  return row;
}

}  // namespace

const ShellRow& tcshRow() {
  static const ShellRow row = makeRow();
  return row;
}

}  // namespace kor
