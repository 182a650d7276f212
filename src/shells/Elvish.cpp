// elvish: its own set-up line in its own syntax. Its hooks: edit:after-command writes the D mark
// (the exit status of a failed external command, 1 for any other exception, 0 when none), before
// elvish reports the exception; edit:before-readline the A mark, edit:after-readline the C mark.
// Enter on an incomplete line only adds a line to the editor, so run ends what it types with a
// key of its own (Ctrl-Alt-F12, ESC [ 2 4 ; 7 ~) bound to accepting the line as it stands: an
// incomplete one is then refused by elvish's parser. elvish has no $status: its set-up echo is
// "KORCTL_EC=" alone. A command holding bytes a terminal acts on goes as `eval` of a string of
// escapes (its variables then stay within it).
#include <cstdio>

#include "shells/ShellRow.h"

namespace kor {

namespace {

const char kHooks[] =
    R"sh(var __korctl_n = (num 0); set edit:after-command = [$@edit:after-command {|m| var s = 0; )sh"
    R"sh(if (not-eq $m[error] $nil) { set s = 1; try { set s = $m[error][reason][exit-status] } catch { } }; )sh"
    R"sh(set __korctl_n = (+ $__korctl_n 1); print "\e]133;D;"$s";korctl="$pid"."$__korctl_n"\a" }]; )sh"
    R"sh(set edit:before-readline = [$@edit:before-readline { print "\e]133;A;korctl="$pid"."$__korctl_n"\a" }]; )sh"
    R"sh(set edit:after-readline = [$@edit:after-readline {|l| print "\e]133;C;korctl="$pid"."$__korctl_n"\a" }]; )sh"
    R"sh(set edit:insert:binding[Ctrl-Alt-F12] = { edit:return-line })sh";

std::string setupLine(const SetupRequest& request) {
  std::string line = "set-env KORCTL_SESSION '";
  for (char c : request.name) line += c == '\'' ? std::string("''") : std::string(1, c);
  line += "'";
  if (!request.userCommand.empty()) line += "; " + request.userCommand;
  return line + "; eval $E:KORCTL_SETUP_ELVISH; unset-env KORCTL_SETUP_ELVISH; echo 'KORCTL_EC='";
}

std::string encoded(const std::string& cmd) {
  std::string word = "\"";
  for (char c : cmd) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || u < 0x20 || u == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", u);
      word += escape;
    } else {
      word += c;
    }
  }
  return " eval " + word + "\"";
}

ShellRow makeRow() {
  ShellRow row;
  row.name = "elvish";
  row.programs = {"elvish"};
  row.hooks = kHooks;
  row.setup = ShellRow::Setup::kOwnLine;
  row.setupLine = setupLine;
  row.acceptKey = "\x1b[24;7~";
  row.acceptRefusesIncomplete = true;
  row.encoded = encoded;
  return row;
}

}  // namespace

const ShellRow& elvishRow() {
  static const ShellRow row = makeRow();
  return row;
}

}  // namespace kor
