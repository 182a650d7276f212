#pragma once
// A session's status record: key=value lines that the daemon writes and every caller reads,
// here as typed fields, encoded and decoded in this one place. A line without "=" carries no
// field; the key is everything before the first "="; the first line of a key counts and a later
// one is ignored. Fields this korctl does not know stay readable by name, and the text as it
// came is kept for `info`, which prints it unchanged.
//
// The judgements callers make of a record live here too (is the shell at its prompt, who has
// the terminal, would a secret typed now echo, why did the session end), so the command line,
// MCP and run answer alike.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kor {

// How far a remote session's login has come (the field `login`).
enum class LoginProgress {
  kDone,        // logged in (a local session always is)
  kConnecting,  // ssh has not finished
  kAtPrompt,    // ssh asks something (loginPrompt) that the user must answer
};

// The fields by their keys in the record (written in this order; `ended` is endedAt here).
struct SessionStatus {
  std::string name;
  std::string host;                  // as given to open; "" when the daemon does not say
  bool ended = false;                // state=ended: the shell is gone; the record stays readable
                                     // until killed (state=live otherwise)
  bool connected = false;            // connected=1: the shell lives and is logged in
  long long pid = 0;                 // the daemon's process id
  long long shellPid = 0;            // the shell's (or ssh's); 0 unknown
  long long created = 0;             // seconds since the epoch; 0 or less: unknown
  long long lastActivity = 0;        // the last output or input, likewise
  long long headCursor = -1;         // the cursor the next output byte gets; -1 unknown
  long long tailCursor = -1;         // the oldest output byte kept; -1 unknown
  long long scrollback = 0;          // bytes of output kept
  int rows = 0;
  int cols = 0;
  long long inputCursor = -1;        // the head when the most recent input went in; -1 unknown
  std::string foreground;            // the program in the terminal's foreground; "" unknown
  long long foregroundPid = 0;       // its process group (equal to shellPid while the shell itself
                                     // has the terminal); 0 unknown
  long long quietMs = -1;            // since output last arrived (since start-up before any)
  // prompt=1: the shell's newest OSC 133 mark is a prompt (A or B) and nothing has been typed
  // since; 0: a command's output began (C) or ended (D) since, or input was typed (a line
  // typed ahead, that the shell reads at this prompt, included); -1 (none here): the shell has
  // never marked a prompt, so nobody knows.
  std::optional<bool> prompt;
  std::optional<int> lastStatus;     // the status of the newest D mark, -1 when it gave none;
                                     // absent until the first D mark
  std::optional<bool> paste;         // bracketed paste as the output last switched it; -1 (none
                                     // here): never switched
  // The terminal's ECHO and ICANON flags; absent once the terminal has gone, and from a remote
  // session once ssh has logged in, when they are ssh's raw mode. A password prompt reads with
  // echo=0 icanon=1; with icanon=0 the program takes raw input and may echo it itself (line
  // editors do), so only echo=0 icanon=1 keeps a secret off the screen (terminalEchoes).
  std::optional<bool> echo;
  std::optional<bool> icanon;
  // readsInput=1: the program in the terminal's foreground waits reading the terminal (a
  // prompt, a pager); absent when the daemon cannot tell.
  std::optional<bool> readsInput;
  bool cursorKeys = false;           // the program set application cursor keys (Up is ESC O A)
  bool keypad = false;               // the program set the application keypad
  bool waitRead = false;             // the daemon serves waiting reads (base/Wire.h)
  bool readLimit = false;            // ... with a byte limit
  bool waitQuiet = false;            // the daemon serves quiet waits
  long long timeline = 0;            // the wall-clock time of the timeline's time 0, microseconds
                                     // since the epoch; 0: the daemon keeps no timeline
  bool sourcedInput = false;         // the daemon takes input that says who typed it
  std::string shellPath;             // the local shell the session runs ("" over ssh)
  std::string term;                  // the terminal type its programs are told
  std::string title;                 // the title its programs last gave the terminal, "" none
  std::string audit;                 // the audit log written now, "" none
  std::string auditError;            // why writing it fails, "" while it works
  bool answersQueries = false;       // the daemon answers its programs' queries to their terminal
  bool runs = false;                 // the daemon keeps the records of runs
  LoginProgress login = LoginProgress::kDone;  // login=done, connecting or prompt
  std::string loginPrompt;           // what ssh asks, at a login prompt
  long long endedAt = 0;             // ended=: when the shell ended, seconds since the epoch
  std::string endedReason;           // "shell exited with status 3"
  std::optional<int> exitStatus;     // the shell's exit status, when it exited
  std::optional<int> exitSignal;     // the signal that killed it, when one did
  long long keptUntil = 0;           // when the ended session goes by itself

  std::string record;  // the text as received, up to a zero byte if any
  // Every key the record carries, once each with its first line's value, in the record's order.
  std::vector<std::pair<std::string, std::string>> fields;

  // A field's text by name (for fields beyond the typed ones); null when the record lacks it.
  const std::string* field(const std::string& key) const;
  // A record without a single key=value line.
  bool empty() const { return fields.empty(); }
};

// A flag as a number says it: 1 true, 0 false, -1 unknown.
inline std::optional<bool> knownFlag(int value) {
  if (value == 1) return true;
  if (value == 0) return false;
  return std::nullopt;
}

// The record's text: the typed fields, in a fixed order, each that is known.
std::string encodeStatusRecord(const SessionStatus& status);
// The typed fields of a record's text (the text up to a zero byte, if any).
SessionStatus decodeStatusRecord(const std::string& text);

// The record as JSON (`info --json`, MCP's session_info; docs/info.schema.json): every field the
// record carries, in its order, the known ones typed as decoded (numbers, booleans for flags,
// -1/0/1 for prompt and paste, null for an unknown time or host), any other as its text.
nlohmann::ordered_json statusJson(const SessionStatus& status);
// The same on one line with a line end (text that is not UTF-8 is replaced).
std::string statusJsonLine(const SessionStatus& status);
// How both that and the session listing show a time (null when not positive) and a host
// (null when empty).
nlohmann::ordered_json statusTimeJson(long long seconds);
nlohmann::ordered_json statusHostJson(const std::string& host);

// ---- The judgements

// The shell sits at its marked prompt with nothing typed since. An ended session never is.
bool atPrompt(const SessionStatus& status);

// Who has the session's terminal: its foreground process group against the shell's. When the
// daemon cannot tell (an older daemon, the terminal gone, an ended session) the answer is
// kUnknown, which is neither: the shell is not known to have it, nor is another program.
enum class Holder { kShell, kOther, kUnknown };
struct TerminalHolder {
  Holder who = Holder::kUnknown;
  long long group = 0;  // the foreground process group, when kOther
  std::string program;  // its name ("" when the daemon could not tell), when kOther
  bool other() const { return who == Holder::kOther; }
};
TerminalHolder terminalHolder(const SessionStatus& status);
bool shellHasTerminal(const SessionStatus& status);

// Whether what is typed now shows in the output: the terminal echoes it (ECHO), or a line
// editor does (ICANON off, as at a shell's prompt, where readline or zle echo for themselves).
// Only ECHO off with ICANON on (a password prompt) keeps it hidden. A record that cannot tell
// (a remote session once ssh has logged in) says false.
bool terminalEchoes(const SessionStatus& status);
// Why a secret is refused where the terminal echoes: "the terminal of session 'NAME' echoes
// input (PROGRAM has it), so the secret would show in its output; nothing sent".
std::string secretWouldEchoText(const std::string& name, const SessionStatus& status);

// "shell exited with status 3 (12s ago)": an ended session's reason with its age at now.
std::string endedReasonText(const SessionStatus& status, long long now);
// The same, aged at the wall clock's now.
std::string endedReasonText(const SessionStatus& status);

// Whether the session has not logged in yet (connecting, or at a prompt).
bool loginPending(const SessionStatus& status);
// The line that tells the user what the session's login waits for, "" when it waits for
// nothing (logged in, or a daemon that does not report logins).
std::string loginWaitText(const std::string& name, const SessionStatus& status);

}  // namespace kor
