#pragma once
// What the shell's events say about its prompt, folded as they come (the daemon's status:
// whether the shell waits at its prompt, the status its last command ended with, whether
// bracketed paste is on, the newest terminal title). The events are the shell event reader's.
#include <string>

#include "text/ShellEvents.h"

namespace kor {

struct PromptMarks {
  char lastMark = 0;          // 'A', 'B', 'C' or 'D' of the newest mark that counts; 0 before any
  bool promptMarked = false;  // an A or B mark has been seen at some time
  bool statusSeen = false;    // a D mark has been seen
  int lastStatus = -1;        // the newest D mark's status; -1 when it had none (or did not fit)
  int paste = -1;             // bracketed paste: 1 on, 0 off, -1 never switched
  bool pasteSinceEnd = true;  // paste was switched (on or off) after the newest D mark, or none came yet
  bool inputSincePrompt = false;  // input was typed after the newest A or B mark
  bool lineWaiting = false;   // korctl's own A mark said a typed line waited for the shell
  bool freshPrompt = false;   // an A or B mark came that the terminal's waiting input was not compared with
  std::string promptId;       // the ID of korctl's own newest A mark ("" when none carried one)
  bool framePrompt = false;   // that A said "frame": what the shell writes around a command would
                              // land in a typed command's output (run frames commands there)
  bool oneLinePrompt = false; // that A said "oneline": the shell writes before each line of a
                              // command (run types a command of several lines as one line)
  std::string title;          // the newest title set (its first kTitleKept bytes), "" before any
};

// Takes one event in. korctl's own marks name their shell and prompt ("PID.N"): one of another
// shell, or a C of another prompt than the shell's newest, was printed by something else (a
// background job, a recording of another session) and is passed over.
void notePromptEvent(PromptMarks& marks, const ShellEvent& event);
// Input typed into the terminal: the shell is no longer at an untouched prompt.
void noteMarksInput(PromptMarks& marks);

// Whether the shell is at its prompt: 1 when its newest mark is a prompt (A or B) and nothing
// has been typed since; 0 when a command has started or ended since, or input was typed (a
// line typed ahead that the shell will read at this prompt included);
// -1 when the shell has never marked a prompt (unknown).
int promptState(const PromptMarks& marks);

}  // namespace kor
