#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kor {

// The most input one request may carry.
constexpr uint32_t kMaxInputLength = 64u * 1024 * 1024;

// Why a request with this header cannot be served (the text of the error reply), or ""
// when its payload should be read.
std::string checkRequestHeader(uint8_t type, uint32_t length);

// A terminal size as a resize request leaves it.
struct TermSize {
  int rows = 24;
  int cols = 80;
  int pixelWidth = 0;
  int pixelHeight = 0;
};

// Applies a serialized TerminalInfo to size (fields it leaves out keep their value): a value
// past what a terminal can claim becomes the largest it can; a negative one, or a size below
// the smallest a session takes (TerminalLimits.h), is refused with its error text. "" when
// applied.
std::string applyResize(const std::string& payload, TermSize& size);

// What the status record shows.
struct SessionStatus {
  std::string name;
  std::string host;
  long long pid = 0;
  long long shellPid = 0;
  bool connected = false;
  long long created = 0;
  long long lastActivity = 0;
  long long headCursor = 0;
  long long tailCursor = 0;
  size_t scrollback = 0;
  int rows = 0;
  int cols = 0;
  long long inputCursor = 0;   // the head when the most recent input was taken
  std::string foreground;      // the program in the terminal's foreground, "" when unknown
  long foregroundPid = 0;      // its process group (the shell's pid while the shell has it), 0 unknown
  long long quietMs = 0;       // since output last arrived
  int prompt = -1;             // at the shell's marked prompt: 1, 0, or -1 unknown
  bool statusSeen = false;     // the shell has reported a command's status
  int lastStatus = -1;         // that status, -1 when it gave none
  int paste = -1;              // bracketed paste: 1 on, 0 off, -1 never switched
  int echo = -1;               // the terminal echoes input: 1, 0, or -1 unknown
  int icanon = -1;             // the terminal edits input by lines: 1, 0, or -1 unknown
  bool cursorKeys = false;     // the program set application cursor keys (Up is ESC O A)
  bool keypad = false;         // the program set the application keypad
  std::string login = "done";  // "connecting", "prompt" while a remote login waits
  std::string loginPrompt;     // what ssh asks, while login is "prompt"
  bool ended = false;          // the shell has ended; the session stays readable
  long long endedAt = 0;       // when, in seconds since the epoch
  std::string endedReason;
  int exitStatus = -1;         // the shell's exit status, when it exited
  int exitSignal = 0;          // the signal that killed it, when one did
  long long keptUntil = 0;     // when the ended session goes, in seconds since the epoch
  long long timelineStart = 0; // the wall-clock time of the timeline's time 0, in microseconds
  std::string shellPath;       // the local shell the session runs ("" over ssh)
  std::string term;            // the terminal type its programs are told
  std::string title;           // the title its programs last gave the terminal, "" when none
  std::string audit;           // the audit log written now, "" when none
  std::string auditError;      // why writing it fails, "" while it works
};

std::string formatStatus(const SessionStatus& status);

}  // namespace kor
