#pragma once
// The one reader of what a shell says in its output. It turns bytes, fed piece by piece as they
// arrive, into positioned events:
//  - bracketed paste switched on or off (DEC private mode 2004 in a mode list, "\e[?1;2004h"),
//  - OSC 133 marks ("\e]133;A" a prompt starts, "B" it ends, "C" a command's output begins,
//    "D;N" the command ended with status N; each ended by BEL or "\e\\"),
//  - korctl's own marks among them: their last parameter is "korctl" or "korctl=ID", where ID
//    ("PID.N") names the shell and its prompt count; an own A may say "ahead" (a line typed while
//    the last command ran waits for the shell), "frame" (the shell's set-up writes around
//    commands, so run frames them) and "oneline" (it writes before each line of a command, so
//    run types a command of several lines as one), an own D "rejected" (the shell kept the line
//    in its editor instead of running it),
//  - the start and end lines of a marker frame for a watched token ("KORCTL_<token>" alone on a
//    line, and "KORCTL_<token>:<status>"),
//  - the terminal title its programs set ("\e]0;" or "\e]2;" and the title).
// A sequence cut between two pieces is carried into the next; CAN and SUB cancel one, as a
// terminal does. Only the bytes of escape sequences are looked at (a byte search skips the text
// between them), so plain output costs a scan. No other code parses these sequences.
#include <cstddef>
#include <string>
#include <vector>

namespace kor {

// The most of a title an event carries.
constexpr size_t kTitleKept = 254;

struct ShellEvent {
  enum Kind : unsigned char { kPasteOn, kPasteOff, kMark, kMarkerStart, kMarkerEnd, kTitle };
  Kind kind = kMark;
  long long at = 0;   // stream position of the event's first byte
  long long end = 0;  // just past its last byte (a start line: past its line end)
  char letter = 0;    // kMark: 'A', 'B', 'C' or 'D'
  int status = -1;    // kMark D and kMarkerEnd: the exit status; -1 when missing or too large
  bool own = false;   // korctl's own mark
  bool ahead = false;     // own A: a typed line waits for the shell
  bool frame = false;     // own A: the shell writes around a command (a DEBUG trap): frame it
  bool oneLine = false;   // own A: the shell writes before each line of a command: one line
  bool rejected = false;  // own D: the shell did not run the line
  std::string id;     // own mark: its ID ("" when it carries none)
  std::string text;   // kTitle: the title (its first kTitleKept bytes)
};

class ShellEventReader {
 public:
  // Positions count from base (the stream position of the first byte fed).
  explicit ShellEventReader(long long base = 0) : position_(base) {}

  // From now on the start and end lines of the marker frame of token are reported too.
  void watchMarker(const std::string& token);

  // Reads the next piece of output; its events are appended to out, in the order they end.
  void feed(const char* data, size_t length, std::vector<ShellEvent>& out);
  void feed(const std::string& data, std::vector<ShellEvent>& out) { feed(data.data(), data.size(), out); }

  // The stream position of the next byte to be fed.
  long long position() const { return position_; }
  // Whether a sequence begun in what was fed has not ended yet.
  bool inSequence() const { return state_ != State::kText; }

 private:
  void feedSequences(const char* data, size_t length, std::vector<ShellEvent>& out);
  void feedMarker(const char* data, size_t length, std::vector<ShellEvent>& out);
  void endOsc(long long end, std::vector<ShellEvent>& out);
  void endCsi(char final, long long end, std::vector<ShellEvent>& out);
  void startSequence(char c, long long at);

  enum class State : unsigned char { kText, kEscape, kCsi, kOsc, kOscEscape };
  long long position_ = 0;
  State state_ = State::kText;
  long long sequenceAt_ = 0;  // where the sequence in progress began (its ESC)
  std::string held_;          // the start of its parameters (bounded)
  bool heldAll_ = true;       // held_ holds all of them

  // The watched marker word ("KORCTL_" + token) and the line after it, across pieces.
  std::string word_;
  std::string carry_;         // the last bytes of the last piece that may begin the word
  long long carryAt_ = 0;
  enum class Line : unsigned char { kNone, kAfterWord, kAfterCr, kDigits, kDigitsCr };
  Line line_ = Line::kNone;
  long long wordAt_ = 0;
  long long digitsValue_ = 0;
};

// Reads a whole text at once (positions from 0): for tests and short texts.
std::vector<ShellEvent> shellEventsOf(const std::string& text, const std::string& markerToken = "");

// Whether the bytes at text[pos, end) begin with a paste switch or an OSC 133 mark, and where
// it ends: for the cleaning of a command's output, which drops such noise around it.
size_t pasteSwitchEnd(const std::string& text, size_t pos, size_t end);
size_t markEnd(const std::string& text, size_t pos, size_t end);

}  // namespace kor
