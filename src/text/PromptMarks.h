#pragma once
// What a shell's output says about the shell, followed as the output arrives piece by piece:
// its OSC 133 marks ("\e]133;A" a prompt starts, "B" the prompt ends and the typed line begins,
// "C" a command's output begins, "D;N" the command ended with status N; each ended by BEL or
// "\e\\"; korctl's own A mark, "\e]133;A;ahead;korctl", says that a line typed ahead
// waited for the shell as it drew the prompt), the terminal title its programs set ("\e]0;" or
// "\e]2;" and the title) and its bracketed paste switches ("\e[?2004h" on, "\e[?2004l" off). A sequence cut
// between two pieces is carried into the next. Only the bytes of escape sequences are looked
// at; the text between them is skipped with a byte search.
#include <cstddef>
#include <string>

namespace kor {

// The parameters kept of an operating system command (a title, a mark), and of a control
// sequence (enough for a list of private modes). A longer sequence is followed to its end but
// not kept whole.
constexpr size_t kOscHeldMax = 256;
constexpr size_t kCsiHeldMax = 48;

struct PromptMarks {
  // What has been seen.
  char lastMark = 0;        // 'A', 'B', 'C' or 'D' of the newest mark; 0 before any
  bool promptMarked = false;  // an A or B mark has been seen at some time
  bool statusSeen = false;  // a D mark has been seen
  int lastStatus = -1;      // the newest D mark's status; -1 when it had none (or did not fit)
  int paste = -1;           // bracketed paste: 1 on, 0 off, -1 never switched
  bool inputSincePrompt = false;  // input was typed after the newest A or B mark
  bool lineWaiting = false;  // korctl's own A mark said a typed line waited for the shell
  bool freshPrompt = false;  // an A or B mark came that the terminal's waiting input was not compared with
  std::string title;         // the newest title set (its first kOscHeldMax - 2 bytes), "" before any

  // The sequence in progress across pieces.
  enum class State { Text, Escape, Csi, Osc, OscEscape } state = State::Text;
  std::string held;  // the start of the sequence's parameters (bounded)
};

// What a mark's parameters (between "\e]" and its terminator, "133;A;ahead;korctl") say of a
// line typed ahead: 1 one waits for the shell (korctl's own A said so), 0 none does (korctl's
// own A without it, or a command's C or D), -1 nothing (any other mark: one in the user's own
// prompt after korctl's does not take it back).
int lineWaitingNews(const char* params, size_t length);

void scanMarks(PromptMarks& marks, const char* data, size_t length);
// Input typed into the terminal: the shell is no longer at an untouched prompt.
void noteMarksInput(PromptMarks& marks);

// Whether the shell is at its prompt: 1 when its newest mark is a prompt (A or B) and nothing
// has been typed since; 0 when a command has started or ended since, or input was typed (a
// line typed ahead that the shell will read at this prompt included);
// -1 when the shell has never marked a prompt (unknown).
int promptState(const PromptMarks& marks);

}  // namespace kor
