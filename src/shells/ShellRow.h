#pragma once
// One home per shell: a row says everything korctl knows about a kind of shell. Its name and
// the programs that are it; whether $status holds the last exit status; the set-up that gives it
// korctl's marks (a prompt hook writes "\e]133;D;STATUS;korctl=ID" and "\e]133;A;korctl=ID", a
// pre-execution hook "\e]133;C;korctl=ID", ID being "PID.N", N counting the shell's prompts) and
// keeps korctl's lines out of its history; how run types a command into it as the user would,
// how it carries any command exactly when that cannot be done, and the frames of the shells that
// have no hooks. Teaching korctl another shell is one file of src/shells/ and a line in the table
// (ShellRows.cpp).
#include <functional>
#include <string>
#include <vector>

namespace kor {

// What the set-up line is built from.
struct SetupRequest {
  std::string name;         // the session's name (exported as KORCTL_SESSION)
  std::string userCommand;  // open's --command, run after the export ("" for none)
};

// How a pasted marker or OSC frame hands the command to `eval`.
enum class PasteWord {
  // A single-quoted word that bash, zsh and fish all read as the command: "'" is written
  // '"'"' and "\" is written '"\\"' (fish takes backslashes inside single quotes as escapes).
  kQuoted,
  // fish's paste handling takes every quote and backslash one at a time (slow for a long
  // command): the command percent-encoded, decoded by fish's own `string unescape`.
  kFishUnescape,
};

struct ShellRow {
  std::string name;                   // "bash"
  std::vector<std::string> programs;  // the program names that are this shell
  bool statusVar = false;             // $status holds the last exit status (else $?)

  // korctl's marks and history clean-up, handed to a local shell by kor in the environment
  // variable KORCTL_SETUP_<NAME> and run by the set-up line; "" for a shell without hooks.
  std::string hooks;
  // Its hooks mark where a command starts (the C mark): run then types the command as the user
  // would. A shell whose prompt alone is marked (dash) gets marker frames.
  bool marksStart = true;
  // Which set-up line the shell reads: the family's line, that reads as POSIX sh and as fish
  // (with this row's clause, that runs the hooks in this shell alone, in the POSIX or the fish
  // part), or a line of its own.
  enum class Setup { kPosixPart, kFishPart, kOwnLine };
  Setup setup = Setup::kPosixPart;
  std::string setupClause;
  std::function<std::string(const SetupRequest&)> setupLine;  // kOwnLine

  // Typing a command as the user would (a shell with hooks).
  bool pastes = true;  // its line editor takes a bracketed paste (several lines as one)
  // A longer command is typed encoded: a line editor that takes a paste byte by byte (fish:
  // quotes and backslashes one at a time) would take long over it. 0: no limit.
  size_t asIsLimit = 0;
  // What ends the typed command, as Enter does; whether it refuses an incomplete line (the shell
  // then never waits on a continuation prompt for a command typed so).
  std::string acceptKey = "\r";
  bool acceptRefusesIncomplete = false;
  // One line that runs exactly cmd, whatever bytes it holds (but NUL): for what cannot be typed
  // as is (control bytes the terminal or line editor would act on, several lines without paste).
  std::function<std::string(const std::string& cmd)> encoded;

  // The frames of a shell without hooks (and of --framing mark or osc133): empty when the shell
  // has none. pasted tells whether the frame goes in as a bracketed paste.
  std::function<std::string(const std::string& cmd, const std::string& token, bool pasted,
                            const std::string& statusRef)>
      markerFrame;
  std::function<std::string(const std::string& cmd, const std::string& token, bool pasted)> oscFrame;
};

// Every row, in the table's order.
const std::vector<const ShellRow*>& shellRows();
// The row of a program ("bash", "/bin/bash", "-bash"); nullptr for an unknown one.
const ShellRow* shellRowFor(const std::string& program);
// The row run uses for an unknown shell (a remote one, or one without a row): the POSIX family's
// frames, which also read as fish's.
const ShellRow& unknownShellRow();

// The line the new session's shell runs first. Every row's ends by echoing "KORCTL_EC=" and the
// expansion of $status on a line of its own (the set-up echo that tells the line has run).
std::string setupLineFor(const ShellRow& row, const SetupRequest& request);
// The environment variable that hands a shell its hooks ("KORCTL_SETUP_BASH"), and the settings
// ("KORCTL_SETUP_BASH=...") that give a local shell of the row its hooks.
std::string hooksVariable(const ShellRow& row);
std::vector<std::string> hooksEnvironment(const ShellRow& row);

// Whether a command holds bytes that a terminal or a line editor acts on when they are typed
// (control bytes but tab and line feed, a paste's end): a frame carries such a command encoded.
bool holdsTerminalControls(const std::string& cmd);
// Whether a command can be typed as is into a line editor: no byte that the terminal or the
// editor would act on (control bytes but tab and line feed; tab too when not pasted), and one
// line unless pasted. NUL can never be carried (which the caller refuses first).
bool typesAsIs(const std::string& cmd, bool pasted);
// The command as run types it: a bracketed paste, or the line itself, then the row's Enter.
std::string typedAsIs(const std::string& cmd, bool pasted, const std::string& acceptKey = "\r");

// ---- helpers shared by the rows ----

// A row of the POSIX family: encoded with posixEncoded, the family's marker and OSC frames with
// nothing set aside around them. Rows with hooks or a marker frame of their own start from it.
ShellRow posixShellRow(const std::string& name, const std::vector<std::string>& programs);

// ` eval "$(printf '%b' '...')"`: any bytes, in printable ASCII.
std::string posixEncoded(const std::string& cmd);
// The frames of the POSIX family (MarkerFrames.cpp): before and after are what the row sets
// aside around the marker lines (its history clean-up, its own printing of statuses).
std::string posixMarkerFrame(const std::string& cmd, const std::string& token, bool pasted,
                             const std::string& statusRef, const std::string& before, const std::string& after,
                             PasteWord pasteWord = PasteWord::kQuoted);
std::string posixOscFrame(const std::string& cmd, const std::string& token, bool pasted,
                          PasteWord pasteWord = PasteWord::kQuoted);
// The argument of `eval` that evaluates to exactly cmd.
std::string evalWord(const std::string& cmd, PasteWord style);
// The here-document that feeds cmd to a frame's `cat`, delimited by delimiter.
std::string hereDocument(const std::string& cmd, const std::string& delimiter);
// No line run types is longer than this: a shell that reads the terminal in canonical mode keeps
// at most 4095 bytes of a line, busybox sh's line editor about 1024.
constexpr size_t kMaxTypedLine = 900;
// The word a marker frame's lines carry: "KORCTL_" and the run token.
std::string markerWord(const std::string& token);

}  // namespace kor
