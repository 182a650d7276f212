// fish. Its hooks are event handlers: fish_postexec writes the D mark, fish_prompt the A mark,
// fish_preexec the C mark (once after a prompt korctl marked). A line with a syntax error is not
// run: fish keeps it in its editor, and fish_posterror writes a D mark that says "rejected" (run
// then clears the line, and fish_cancel marks the prompt again). An incomplete line (an open
// quote) would only get a new line in the editor: run ends what it types with a key of its own
// (ESC [ 9 0 0 9 ~, which no terminal sends), bound to a function that runs a valid line and
// answers any other, incomplete or wrong, itself: fish's own message, a D mark with status 123,
// the line cleared and the prompt marked again. (An interrupt typed to clear a kept line while
// fish still handles the line it refused is lost, and the next command would join that line.) $status is the last exit
// status. fish takes a paste's quotes and backslashes one at a time: a long command goes in
// percent-encoded, decoded by fish's own `string unescape` (as its frames, which are always
// pasted: fish has no here-documents).
#include "shells/ShellRow.h"

namespace kor {

namespace {

const char kHooks[] =
    R"sh(set -g __korctl_n 0; function __korctl_postexec --on-event fish_postexec; set -l s $status; )sh"
    R"sh(set -g __korctl_n (math $__korctl_n + 1); printf '\e]133;D;%s;korctl=%s\a' $s $fish_pid.$__korctl_n; end; )sh"
    R"sh(function __korctl_posterror --on-event fish_posterror; set -g __korctl_n (math $__korctl_n + 1); )sh"
    R"sh(printf '\e]133;D;123;rejected;korctl=%s\a' $fish_pid.$__korctl_n; end; )sh"
    R"sh(function __korctl_prompt --on-event fish_prompt --on-event fish_cancel; )sh"
    R"sh(printf '\e]133;A;korctl=%s\a' $fish_pid.$__korctl_n; set -g __korctl_c 1; end; )sh"
    R"sh(function __korctl_preexec --on-event fish_preexec; set -q __korctl_c[1]; )sh"
    R"sh(and printf '\e]133;C;korctl=%s\a' $fish_pid.$__korctl_n; set -e __korctl_c; end; )sh"
    R"sh(function __korctl_accept; commandline --is-valid; if test $status -ne 0; echo; )sh"
    R"sh(commandline | string collect | fish --no-execute 2>&1; set -g __korctl_n (math $__korctl_n + 1); )sh"
    R"sh(printf '\e]133;D;123;korctl=%s\a' $fish_pid.$__korctl_n; commandline -r ''; __korctl_prompt; )sh"
    R"sh(commandline -f repaint; else; commandline -f execute; end; end; )sh"
    R"sh(for m in default insert; bind -M $m \e\[9009~ __korctl_accept 2>/dev/null; end)sh";

ShellRow makeRow() {
  ShellRow row;
  row.name = "fish";
  row.programs = {"fish"};
  row.statusVar = true;
  row.hooks = kHooks;
  row.setup = ShellRow::Setup::kFishPart;
  row.setupClause = "eval $KORCTL_SETUP_FISH";
  row.asIsLimit = 2048;
  row.acceptKey = "\x1b[9009~";
  row.acceptRefusesIncomplete = true;
  row.encoded = [](const std::string& cmd) { return " eval " + evalWord(cmd, PasteWord::kFishUnescape); };
  row.markerFrame = [](const std::string& cmd, const std::string& token, bool, const std::string& statusRef) {
    return posixMarkerFrame(cmd, token, true, statusRef, "", "", PasteWord::kFishUnescape);
  };
  row.oscFrame = [](const std::string& cmd, const std::string& token, bool) {
    return posixOscFrame(cmd, token, true, PasteWord::kFishUnescape);
  };
  return row;
}

}  // namespace

const ShellRow& fishRow() {
  static const ShellRow row = makeRow();
  return row;
}

}  // namespace kor
