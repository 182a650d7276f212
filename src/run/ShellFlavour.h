#pragma once
// A shell flavour: everything run knows about a kind of shell, in one place. Its traits (bracketed
// paste, OSC 133 marks, $status), how they are judged from its output and detected (the set-up
// echo in the history, else a probe), how they are kept in the session's .framing file ("paste
// osc status\n", each 0 or 1), how a frame names the last exit status, and how a pasted frame
// quotes the command for `eval`. Teaching run another shell is done here.
#include <cstddef>
#include <string>
#include <vector>

#include "base/StatusRecord.h"
#include "client/Session.h"
#include "text/SetupEcho.h"

namespace kor {

struct ShellTraits {
  bool pasteCapable = false;  // the shell switches bracketed paste mode ("\e[?2004h" / "l")
  bool oscMarks = false;      // the shell emits OSC 133 marks (a D mark has been seen)
  bool statusVar = false;     // $status holds the last exit status (else $? is used)
  // Not kept in the .framing file: detection has seen the shell answer after its set-up line.
  bool setupAnswered = false;
};

// Three integers read like formatted stream input; valid when all three are there and the
// first two are not negative. Nonzero means true.
bool parseFramingContent(const std::string& content, ShellTraits& traits);
std::string framingContent(const ShellTraits& traits);

// The traits judged from a history that holds the set-up echo.
ShellTraits judgeSetupEcho(const std::string& text);
// The traits judged from the reaction to the probe line of probeName.
ShellTraits judgeProbe(const std::string& text, const std::string& probeName);
// The shell has switched bracketed paste mode at least once.
bool showsPasteSwitch(const std::string& text);
// What the recent output says about the shell before a frame is typed: it still runs a
// command, so the marks that come next would be that command's: the typed set-up line shows
// without its KORCTL_EC result line after it (unless setupAnswered: the shell has been seen to
// finish it, and a listing of its history or of a file may show the line again), or the last
// OSC 133 mark is a C, or korctl's own prompt mark said that a line typed ahead waits for the
// shell (it runs that line next).
bool shellLooksBusy(const std::string& recent, bool setupAnswered = false);

// Counts the occurrences of a word in a growing text (bytes only appended), each byte looked
// at about once; the word must not overlap itself.
struct WordCounter {
  explicit WordCounter(std::string w) : word(std::move(w)) {}
  size_t count(const std::string& text);
  std::string word;
  size_t resume = 0;
  size_t seen = 0;
};

// How a pasted frame hands cmd to `eval`.
enum class PasteWord {
  // A single-quoted word that bash, zsh and fish all read as cmd: "'" is written '"'"' and
  // "\" is written '"\\"' (fish takes backslashes inside single quotes as escapes).
  kQuoted,
  // For fish, whose paste handling takes every quote and backslash one at a time (slow for a
  // long command): cmd percent-encoded, decoded by fish's own `string unescape`.
  kFishUnescape,
};

// The argument of `eval` that evaluates to exactly cmd.
std::string evalWord(const std::string& cmd, PasteWord style);
// What is typed ahead of a pasted frame: fish trims the blanks that begin a paste into an
// empty line, so the space that keeps the frame out of its history goes ahead of the paste.
std::string pasteLead(PasteWord style);

// How a frame names the last exit status: "$status" where the shell keeps it there, else "$?".
std::string statusReference(const ShellTraits& traits);
// How a pasted frame quotes the command for the shell in the foreground of the status record.
PasteWord pasteWordFor(const StatusMap& status);

// The traits for run --framing auto: the .framing file, else the session's history, else a
// probe; the file is written only when the shell was seen to answer. Failed calls on the way
// go to notes.
ShellTraits detectShellTraits(SessionClient& session, std::vector<Error>& notes);

// The traits of a valid .framing file of the session name; false when there is none (or it is
// not a regular file with one link, or is a symbolic link).
bool readFramingCache(const std::string& name, ShellTraits& traits);
// Writes the file with mode 0600, making the control directory private first; silently does
// nothing when the file cannot be opened or is not a regular file with one link.
void writeFramingCache(const std::string& name, const ShellTraits& traits);
// Judged from the set-up echo in the retained history; false when it is not found in 3 s.
bool scanSetupEcho(SessionClient& session, ShellTraits& traits, std::vector<Error>& notes);
// Types a probe line and judges the reaction; answered tells whether the shell reacted
// (the probe echoed, or a D mark appeared).
ShellTraits probeShell(SessionClient& session, bool& answered, std::vector<Error>& notes);

}  // namespace kor
