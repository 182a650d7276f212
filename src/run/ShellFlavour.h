#pragma once
// What run finds out about a session's shell before it types: the traits of a shell without
// korctl's hooks (bracketed paste, OSC 133 marks of its own, $status), how they are judged from
// the shell's answer to a question of korctl's (the set-up line's echo in the history, else a
// probe) and kept in the session's .framing file ("paste osc status\n", each 0 or 1); and whether
// the shell waits at its prompt now, judged from its newest output. What differs between kinds of
// shell is in their rows (src/shells).
#include <cstddef>
#include <string>
#include <vector>

#include "client/Session.h"
#include "shells/ShellRow.h"

namespace kor {

struct ShellTraits {
  bool pasteCapable = false;  // the shell switches bracketed paste mode
  bool oscMarks = false;      // the shell emits OSC 133 marks of its own (a D mark has been seen)
  bool statusVar = false;     // $status holds the last exit status (else $?)
  // Not kept in the .framing file: detection has seen the shell answer after its set-up line.
  bool setupAnswered = false;
};

// Three integers read like formatted stream input; valid when all three are there and the
// first two are not negative. Nonzero means true.
bool parseFramingContent(const std::string& content, ShellTraits& traits);
std::string framingContent(const ShellTraits& traits);

// The traits judged from the shell's answer to korctl's question: the first line that answers
// ("KORCTL_EC=" or the probe's name, "=", then $status's digits or nothing) says whether $status
// is the exit status; the paste switches and the shell's own D marks up to the end of the line
// that follows it (its prompt) say the rest. What comes later is the user's (a printed mark, an
// echoed answer) and says nothing. False when no answer is in text.
bool judgeSetupEcho(const std::string& text, ShellTraits& traits);
bool judgeProbe(const std::string& text, const std::string& probeName, ShellTraits& traits);

// Counts the occurrences of a word in a growing text (bytes only appended), each byte looked
// at about once; the word must not overlap itself.
struct WordCounter {
  explicit WordCounter(std::string w) : word(std::move(w)) {}
  size_t count(const std::string& text);
  std::string word;
  size_t resume = 0;
  size_t seen = 0;
};

// What the newest output says about the shell before a frame is typed.
struct ShellReadiness {
  bool busy = false;        // it still runs a command: the set-up line typed without its answer
                            // after it (unless setupAnswered), the newest mark a C, or korctl's
                            // own prompt said a line typed ahead waits (the shell runs it next)
  bool hooks = false;       // it waits at a prompt korctl's hooks drew (promptId names it)
  bool oneLine = false;     // that prompt types a command of several lines as one (see PromptMarks)
  std::string promptId;     // the ID korctl's own marks gave the prompt it waits at ("" none)
  int paste = -1;           // bracketed paste as last switched: 1 on, 0 off, -1 never seen
  bool pasteSinceEnd = true;  // switched after the last command's end (by the editor for this prompt)
  bool marks = false;       // it shows OSC 133 marks that are not korctl's own
};
ShellReadiness readinessOf(const std::string& recent, bool setupAnswered);

// How a frame names the last exit status: "$status" where the shell keeps it there, else "$?".
std::string statusReference(const ShellTraits& traits);

// The traits for a shell without hooks: the .framing file, else the session's history, else a
// probe; the file is written only when the shell was seen to answer. Failed calls on the way go
// to notes.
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

// 8 lowercase hexadecimal digits from the system random device, new for every frame.
std::string makeRunToken();

}  // namespace kor
