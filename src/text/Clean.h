#pragma once
// Terminal output as a person would have seen it scroll by, for a reader that wants plain lines
// (a model, a log): carriage returns and backspaces take effect the way a terminal applies them
// to the line they are on (a progress bar leaves only its last state), every escape sequence is
// dropped (CSI, OSC, DCS and the other strings, charset designations, keypad modes, ...), and a
// line ends with a bare line feed. Erasing within the line (ESC [ K) is applied too; other
// cursor movement is not modelled. Unlike stripAnsi, nothing of a sequence is ever left behind,
// and the text a line shows is kept while it is being rewritten.
#include <cstddef>
#include <string>

namespace kor {

// Cleans output that arrives in pieces: feed() the bytes in order; finished() holds the lines
// ended so far (each with its line feed), which no later input changes; finish() hands over
// everything, the line still open included, and starts afresh.
struct TextCleaner {
  void feed(const char* data, size_t length);
  void feed(const std::string& data) { feed(data.data(), data.size()); }
  // The ended lines; a caller that writes them out may clear it.
  std::string finished;
  // The ended lines and the open line, as far as they go; the cleaner is then empty.
  std::string finish();

  enum State { kText, kEsc, kEscIntermediate, kCsi, kString, kStringEsc } state = kText;
  std::string line;       // the open line's bytes
  size_t column = 0;      // the cursor's byte offset in line
  size_t pendingSpaces = 0;  // cells erased before the cursor, shown if text follows
  std::string csiParams;  // a control sequence's parameter bytes (only the first few kept)
  bool stringIsOsc = false;

 private:
  void control(unsigned char c);
  void text(const char* p, size_t n);
  // A byte inside an escape sequence that is no part of it: ESC starts another, CAN and SUB
  // cancel it, other controls act at once (true); false for a byte of the sequence.
  bool interruptsSequence(unsigned char c);
  void endLine();
  void eraseInLine();
};

// The whole of bytes cleaned at once.
std::string cleanText(const std::string& bytes);

}  // namespace kor
