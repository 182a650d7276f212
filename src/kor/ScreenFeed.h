#pragma once
// What of a terminal's output the screen model has to interpret.
//
// A flood of plain text (printable text, carriage returns, line feeds and colour changes) that
// is followed by enough further lines of plain text scrolls off the screen without leaving a
// trace: the rows it wrote are gone and the cursor is where it would be without it. Such
// stretches are cut out before the model sees them (their colour changes kept), so the model
// keeps pace with a terminal that prints faster than a full emulation could follow. Lines end in
// carriage returns or, where the feed knows the cursor's column, in line feeds alone (as a
// program on a raw terminal writes them). Everything else passes through unchanged, in order.
//
// The cut is exact only while the screen scrolls as a whole and lines wrap, so the feed follows
// the escape sequences that change that (scrolling margins, side margins, autowrap, and newline
// mode for the column) and cuts nothing while any of them may be in force.
//
// Device control strings reach the model empty: the model draws nothing for them, and its
// answer to a status-string request formats an argument it never passes. A repeat (REP) reaches
// it only after a character it can repeat. UTF-8 reaches it in whole sequences, a broken one as
// U+FFFD. (ScreenSequences.cpp follows the sequences, ScreenTextCursor.cpp the cursor through
// plain text on its way to the model; this file holds and cuts plain text.)
//
// Output comes in reads that cut it anywhere: a colour change or a character cut at the end of
// one read is kept until the next completes it, so plain text stays plain across reads.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kor {

struct ScreenFeed {
  int rows = 24;
  int cols = 80;

  enum class Parse : uint8_t { Ground, Escape, EscapeIntermediate, Csi, String, StringEscape };
  Parse parse = Parse::Ground;
  bool deviceString = false;   // the string being read is a device control string (ESC P)
  std::string sequence;        // what the model has not seen yet of the sequence being read
  bool sequenceBegun = false;  // the model has seen its start (given at a flush)
  std::string csi;             // parameter and intermediate bytes of the control sequence
  bool csiBroken = false;      // that sequence had bytes no sequence has, or too many
  int csiSeparators = 0;       // parameter separators (';', ':') seen in it
  bool csiIntermediate = false;  // an intermediate byte seen in it (a parameter byte then ends it)

  // Settings that stop the cut (or following the cursor exactly), as far as the escape sequences
  // seen so far can tell.
  bool scrollMargins = false;
  bool sideMargins = false;
  bool noAutowrap = false;
  bool newlineMode = false;  // a line feed may take the cursor to the first column too (LNM)

  // What the model last saw of plain text: the cursor's column follows from it.
  enum class Anchor : uint8_t { None, LineStart, AfterPrintable };
  Anchor anchor = Anchor::None;

  // Where the model's cursor is, as far as the text given to it shows: line feeds still to come
  // before it is surely on the bottom row (0: it is), and a column it is surely left of (past
  // the screen's width when unknown).
  int feedsToBottom = 0;
  int columnBound = 0;
  // Its column exactly where plain ASCII text since a place the feed knows shows it (-1: not
  // known), whether it waits to wrap, and whether feedsToBottom is exact (see
  // ScreenTextCursor.h).
  int textColumn = -1;
  bool wrapPending = false;
  bool rowKnown = false;
  bool lineSizes = false;  // double-width or double-height lines may be on the screen
  bool lineSizeAsked = false;  // the escape being read began ESC #: a line size, perhaps

  std::string held;          // plain text (and colour changes) not yet given to the model
  bool heldColours = false;  // held has colour changes
  bool heldWide = false;     // held has characters beyond ASCII (their widths vary)
  std::string partial;       // a colour change or character begun at the end of the last read
  std::string lastText;      // the last character printed, for repeats
  std::string utf8;          // a UTF-8 sequence begun, not yet given to the model
  int utf8Need = 0;          // its continuation bytes still to come
};

// The feed of a new (or reset) screen, its cursor at the top left.
ScreenFeed makeScreenFeed(int rows, int cols);

// Takes the next output bytes; appends to modelInput what the model must interpret now. Some
// plain text is held back until more output shows whether it will scroll away.
void feedScreenOutput(ScreenFeed& feed, const char* data, size_t length, std::string& modelInput);

// Whether these bytes are all plain ASCII text, carriage returns and line feeds: output the feed
// takes for little more than the cost of a scan.
bool plainAscii(const char* data, size_t length);

// Appends everything held back (less what can already be cut), so the model is up to date.
void flushScreenFeed(ScreenFeed& feed, std::string& modelInput);

// Where the model's cursor stands, as the model reports it once it has taken everything the feed
// gave it: the feed follows the cursor from there.
void noteModelCursor(ScreenFeed& feed, int row, int column);

// A new terminal size; flush first, so held text is measured by the size it was printed at.
void resizeScreenFeed(ScreenFeed& feed, int rows, int cols);

}  // namespace kor
