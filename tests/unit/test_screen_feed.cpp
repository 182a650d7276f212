#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kor/ScreenFeed.h"

using namespace kor;

// The feed checked against the emulator fed every byte.
namespace {

void ignoreAnswer(const char*, size_t, void*) {}

struct Emulator {
  VTerm* vt;
  explicit Emulator(int rows, int cols) : vt(vterm_new(rows, cols)) {
    vterm_set_utf8(vt, 1);
    vterm_output_set_callback(vt, ignoreAnswer, nullptr);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
  }
  ~Emulator() { vterm_free(vt); }
  void write(const std::string& bytes) {
    if (!bytes.empty()) vterm_input_write(vt, bytes.data(), bytes.size());
  }
  // Every cell's characters, width and looks, and the cursor.
  std::string state() const {
    int rows, cols;
    vterm_get_size(vt, &rows, &cols);
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &cursor);
    std::string out = std::to_string(cursor.row) + "," + std::to_string(cursor.col) + "\n";
    VTermScreen* screen = vterm_obtain_screen(vt);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        VTermScreenCell cell;
        vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i) out += std::to_string(cell.chars[i]) + "+";
        out += "/" + std::to_string(cell.width) + "/" + std::to_string(cell.attrs.bold) +
               std::to_string(cell.attrs.reverse) + std::to_string(cell.fg.type) + "." +
               std::to_string(cell.fg.indexed.idx) + std::to_string(cell.bg.type) + "." +
               std::to_string(cell.bg.indexed.idx) + " ";
      }
      out += "\n";
    }
    return out;
  }
};

// Printable ASCII but 'b': a sequence broken off and ended by a random 'b' would be a repeat
// (REP), which the emulator fed everything loops on after a combining mark.
std::string printable(std::mt19937& rng, size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    char c = static_cast<char>(' ' + rng() % 95);
    text += c == 'b' ? 'B' : c;
  }
  return text;
}

// Text with characters beyond ASCII mixed in: wide ones, combining marks, quotes.
std::string mixed(std::mt19937& rng, size_t length) {
  const char* others[] = {"\xe2\x80\x98", "\xe2\x80\x99", "\xe4\xb8\xad", "\xcc\x81", "\xc3\xa9",
                          "\xf0\x9f\x99\x82", "\xc2\xa0", "\xef\xbf\xbd"};
  std::string text;
  while (text.size() < length) text += rng() % 4 ? printable(rng, 1 + rng() % 6) : others[rng() % 8];
  return text;
}

// A piece of terminal output: floods of lines or of unbroken text, and the sequences that move
// the cursor, change how the screen scrolls or wraps, or are cut short.
std::string piece(std::mt19937& rng, int rows, int cols) {
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  auto num = [&](int n) { return std::to_string(pick(n)); };
  switch (pick(27)) {
    case 24:
    case 25:
    case 26: {  // lines without carriage returns, as a program writes them to a raw terminal: empty,
                // wrapping, ending in the last column (where the cursor waits to wrap) or just short
                // of it, as far as the column counted here from the carriage return that may begin
                // them shows
      const char* colours[] = {"", "", "", "\x1b[0m", "\x1b[1;31m", "\x1b[44m", "\x1b[7m"};
      const int coloured = pick(2) ? 7 : 1;
      std::string text = pick(3) ? "\r" : "";
      int column = 0;
      for (int i = pick(8 * rows); i >= 0; --i) {
        const int toMargin = cols - column;
        const int lengths[] = {0, pick(3 * cols + 1), toMargin, toMargin + cols, toMargin - 1, pick(cols)};
        const int length = std::max(0, lengths[pick(6)]);
        text += colours[pick(coloured)] + printable(rng, length) + colours[pick(coloured)] + "\n";
        column = (column + length) % cols;
      }
      return text;
    }
    case 22:
    case 23: {  // lines shorter than the screen is wide, many of them coloured, as ls prints
      std::string text;
      const char* ends[] = {"\r\n", "\r\n", "\r\n", "\n", "\r\n\n", "\n\r"};
      const char* colours[] = {"", "\x1b[0m", "\x1b[01;34m", "\x1b[0;44m", "\x1b[41m", "\x1b[38;5;200;48;5;17m"};
      for (int i = pick(6 * rows); i >= 0; --i)
        text += colours[pick(6)] + (pick(4) ? printable(rng, pick(cols / 2 + 1)) : mixed(rng, pick(cols / 2 + 1))) +
                colours[pick(6)] + ends[pick(6)];
      return text;
    }
    case 0:
    case 1:
    case 2: {  // lines
      std::string text;
      const char* ends[] = {"\r\n", "\r\n", "\r\n", "\n", "\r", "\n\r", "\r\n\n"};
      const char* colours[] = {"", "", "\x1b[m", "\x1b[1;31m", "\x1b[0;44m", "\x1b[38;5;200m", "\x1b[7m"};
      for (int i = pick(12 * rows); i >= 0; --i)
        text += colours[pick(7)] + (pick(3) ? printable(rng, pick(2 * cols)) : mixed(rng, pick(2 * cols))) +
                colours[pick(7)] + ends[pick(7)];
      return text;
    }
    case 3:
    case 4:
      return printable(rng, pick(30 * rows * cols));  // one unbroken run
    case 5:
      return "\x1b[" + num(rows + 2) + ";" + num(cols + 2) + "H";
    case 6: {
      const char* moves[] = {"\x1b[2J", "\x1b[K", "\x1b[1J", "\x1b[3A", "\x1b[2B", "\x1b[4C", "\x1b[D",
                             "\x1b" "7", "\x1b" "8", "\x1b" "M", "\x1b" "D", "\x1b" "E", "\t", "\b", "\x1b[L",
                             "\x1b[2M", "\x1b[3@", "\x1b[P", "\x1b[S", "\x1b[T", "\x1b[5X", "\x1b[99@",
                             "\x1b[99P", "\x1b[2I", "\x1b[Z", "\x1b[99S", "\x1b[3g", "\x1bH", "\x1b[99X"};
      return moves[pick(29)];
    }
    case 7:
      return "\x1b[" + num(rows + 2) + ";" + num(rows + 3) + "r";
    case 8: {
      const char* whole[] = {"\x1b[r", "\x1b[;r", "\x1b[0;0r", "\x1b[1r"};
      return pick(2) ? std::string(whole[pick(4)]) : "\x1b[1;" + std::to_string(rows) + "r";
    }
    case 9:
      return pick(2) ? "\x1b[?7l" : "\x1b[?7h";
    case 10:
      return pick(3) ? "\x1b[?69h\x1b[" + num(cols) + ";" + num(cols + 2) + "s" : "\x1b[?69l";
    case 11:
      return pick(2) ? "\x1b[?1049h" : "\x1b[?1049l";
    case 12: {
      const char* modes[] = {"\x1b[4h", "\x1b[4l", "\x1b[20h", "\x1b[20l", "\x1b[?6h", "\x1b[?6l", "\x1b[!p", "\x1b" "c"};
      return modes[pick(8)];
    }
    case 13:
      return "\x1b[" + num(2) + ";3" + num(8) + ";4" + num(8) + "m";
    case 14: {
      const char* strings[] = {"\x1b]0;title\x07", "\x1b]2;t\x1b\\", "\x1bP1+p\x1b\\", "\x1bPz\x07", "\x1bP", "\x1b]0;cut", "\x1bPq#0;",
                               "\x1b_x\x07", "\x1b]1;a\x18", "\x1b]2;b\x1b[2J", "\x1bP1$r\x1b" "7"};
      return strings[pick(11)];
    }
    case 15: {
      // (whole sequences only: the emulator shows a broken one or not depending on how its
      // input was split, which is why the feed settles those itself)
      const char* utf8[] = {"\xe4\xb8\xad", "\xcc\x81", "\xc3\xa9", "\xf0\x9f\x99\x82", "\xe2\x94\x80\xe2\x94\x80"};
      return utf8[pick(5)];
    }
    case 16: {  // sequences broken off, with controls inside
      // (no character sets: the emulator applies a designated set or not depending on how the
      // output was split into writes)
      const char* broken[] = {"\x1b[", "\x1b[1;", "\x1b[?", "\x1b\xe4!", "\x1b(\xe4" "B", "\x1b[2\n;5r", "\x1b[1\x18",
                              "\x1b[3$r", "\x1b[1 2r", "\x1b[?7\x1bx", "\x1b#8", "\x1b)[", "\x1b.[2", "\x1b#]0;t\x07",
                              "\x1b(P1$r\x1b\\"};
      return broken[pick(15)];
    }
    default:
      return printable(rng, pick(cols)) + (pick(2) ? "\r\n" : "");
  }
}

void compareRun(unsigned seed) {
  std::mt19937 rng(seed);
  int rows = 2 + static_cast<int>(rng() % 12), cols = 2 + static_cast<int>(rng() % 30);
  Emulator all(rows, cols), cut(rows, cols);
  ScreenFeed feed = makeScreenFeed(rows, cols);
  std::string stream;
  for (int i = 0; i < 60; ++i) stream += piece(rng, rows, cols);
  std::string input;
  // The emulator fed every byte takes characters whole: one that reaches it in two writes may be
  // drawn twice (the feed is given the reads as they come).
  std::string cutCharacter;
  auto writeAll = [&](const std::string& bytes) {
    cutCharacter += bytes;
    size_t end = cutCharacter.size();
    for (size_t back = 1; back <= std::min<size_t>(3, end); ++back) {
      const auto c = static_cast<unsigned char>(cutCharacter[cutCharacter.size() - back]);
      if (c < 0x80) break;
      if (c >= 0xc0) {
        if (back < (c >= 0xf0 ? 4u : c >= 0xe0 ? 3u : 2u)) end = cutCharacter.size() - back;
        break;
      }
    }
    all.write(cutCharacter.substr(0, end));
    cutCharacter.erase(0, end);
  };
  size_t at = 0;
  while (at < stream.size()) {
    size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % 9000);
    writeAll(stream.substr(at, n));
    feedScreenOutput(feed, stream.data() + at, n, input);
    at += n;
    if (rng() % 5 == 0) {
      flushScreenFeed(feed, input);
      cut.write(input);
      input.clear();
      // (The emulator has yet to see the start of a character cut at the end of the read.)
      if (cutCharacter.empty()) {
        ASSERT_EQ(cut.state(), all.state()) << "seed " << seed << " at byte " << at;
      }
      // (A resize between the bytes of a character would break it for the feed alone.)
      if (rng() % 4 == 0 && cutCharacter.empty()) {
        rows = 2 + static_cast<int>(rng() % 12);
        cols = 2 + static_cast<int>(rng() % 30);
        vterm_set_size(all.vt, rows, cols);
        vterm_set_size(cut.vt, rows, cols);
        resizeScreenFeed(feed, rows, cols);
        // As the screen does after a resize: the cursor saved again, margins back to the whole
        // screen (the emulator writes outside a shrunken screen otherwise).
        std::string reset = "\x1b" "7\x1b[r\x1b[" + std::to_string(1 + rng() % rows) + "H";
        all.write(reset);
        feedScreenOutput(feed, reset.data(), reset.size(), input);
      }
    } else {
      cut.write(input);
      input.clear();
    }
    // As the screen does before it feeds more: tell the feed where the emulator's cursor is,
    // once the emulator has taken all the feed gave it.
    if (rng() % 2 && input.empty()) {
      VTermPos cursor;
      vterm_state_get_cursorpos(vterm_obtain_state(cut.vt), &cursor);
      noteModelCursor(feed, cursor.row, cursor.col);
    }
  }
  all.write(cutCharacter);
  flushScreenFeed(feed, input);
  cut.write(input);
  ASSERT_EQ(cut.state(), all.state()) << "seed " << seed;
}

}  // namespace

TEST(ScreenFeed, CutsNothingThatShowsOnTheScreen) {
  for (unsigned seed = 1; seed <= 600; ++seed) {
    compareRun(seed);
    if (HasFatalFailure()) return;
  }
}

TEST(ScreenFeed, NoRepeatReachesTheModelWithNothingBeforeItToRepeat) {
  // The model takes ESC ( [ as the start of a control sequence, as ESC [ is, and a repeat
  // with nothing to repeat that ends in a later write makes it loop for ever.
  // Nor may a sequence cut short by the escape of a repeat that is dropped be left open for
  // the next 'b' to end.
  auto modelInput = [](const char* start, const char* rest) {
    ScreenFeed feed = makeScreenFeed(4, 10);
    std::string input;
    feedScreenOutput(feed, start, std::strlen(start), input);
    feedScreenOutput(feed, rest, std::strlen(rest), input);
    flushScreenFeed(feed, input);
    return input;
  };
  for (const char* start : {"\x1b)[", "\x1b.[", "\x1b#[3", "\x1b(\x1b)[", "\x1b[", "\x1b[1;"})
    for (const char* rest : {"b", "3b", "\x1b[b"}) EXPECT_EQ(modelInput(start, rest), "") << start << rest;
  EXPECT_EQ(modelInput("\x1b[", "\x1b[bb"), "b");
  EXPECT_EQ(modelInput("\x1b[2\n", "\x1b[3bb"), "\nb");  // (a control inside still acts)
  EXPECT_EQ(modelInput("\x1b]0;t", "\x1b[b3\x1b[b"), "\x1b]0;t\x18" "3\x1b[b");  // the string ends there
}

TEST(ScreenFeed, FloodsReachTheModelCutDown) {
  struct Case {
    const char* name;
    std::string unit;
    const char* setup;
    bool cut;
  } cases[] = {
      {"unbroken text", std::string(4096, 'x'), "", true},
      {"lines", "a line of output, like most\r\n", "", true},
      {"coloured lines", "\x1b[01;34mdirectory\x1b[0m  \x1b[01;32mprogram\x1b[0m\r\n", "", true},
      {"UTF-8 lines", "main.c:3:9: warning: \xe2\x80\x98x\xe2\x80\x99 unused \xe4\xb8\xad\xf0\x9f\x99\x82\r\n", "", true},
      {"lines after the margins are put back", "a line\r\n", "\x1b[2;5r\x1b[r", true},
      {"lines inside scrolling margins", "a line\r\n", "\x1b[2;5r", false},
      {"unbroken text without autowrap", std::string(4096, 'x'), "\x1b[?7l", false},
      {"unbroken text once autowrap is back", std::string(4096, 'x'), "\x1b[?7l\x1b[?7h", true},
      // (a program on a raw terminal: each line starts where the last one ended)
      {"bare line feeds", "1234567\n", "\r", true},
      {"coloured bare line feeds", "\x1b[01;34mdirectory\x1b[0m  file\n", "\r", true},
      {"bare line feeds from a column never known", "1234567\n", "\x1b[5C", false},
  };
  for (const Case& c : cases) {
    ScreenFeed feed = makeScreenFeed(24, 80);
    std::string input;
    feedScreenOutput(feed, c.setup, std::strlen(c.setup), input);
    // In reads of 4095 bytes, which cut sequences and characters anywhere.
    std::string pending;
    size_t total = 0, passed = 0;
    while (total < (8u << 20)) {
      while (pending.size() < 4095) pending += c.unit;
      feedScreenOutput(feed, pending.data(), 4095, input);
      pending.erase(0, 4095);
      total += 4095;
      passed += input.size();
      input.clear();
    }
    flushScreenFeed(feed, input);
    passed += input.size();
    if (c.cut) EXPECT_LT(passed, 256u * 1024) << c.name;
    else EXPECT_GT(passed, total / 2) << c.name;
    EXPECT_LE(feed.held.size(), 1u << 20) << c.name;
  }
}

TEST(ScreenFeed, LeavesTheCursorWhereTheEmulatorWould) {
  // Each read as it comes; "" flushes the feed and tells it where the emulator's cursor is.
  struct Case {
    const char* name;
    int rows, cols;
    std::vector<std::string> reads;
  } cases[] = {
      {"a character waiting to wrap in the last column", 3, 5,
       {"\r\n\nabcde", "", [] {
          std::string lines;
          for (int i = 0; i < 20; ++i) lines += "xy\n";
          return lines + "z";
        }()}},
      {"a combining mark after a batch of lines", 5, 9, {"\r\n\n\n\nab\ncd\n", "", "\xcc\x81x"}},
      // (a cut at the carriage return would put the cursor on the bottom row, where the line
      // feed after "abcde" leaves it waiting to wrap)
      {"lines after a carriage return above the bottom row", 4, 5,
       {"ab\rcd\rabcde\nf\n" + [] {
          std::string lines;
          for (int i = 0; i < 12; ++i) lines += "g\n";
          return lines + "h";
        }()}},
      {"a parameter after an intermediate ends a control sequence", 3, 10, {"A\x1b[2.80=\x1b[mB\x1b.[1 ;2\x1b[mC"}},
  };
  for (const Case& c : cases) {
    Emulator all(c.rows, c.cols), cut(c.rows, c.cols);
    ScreenFeed feed = makeScreenFeed(c.rows, c.cols);
    std::string input;
    for (const std::string& read : c.reads) {
      if (!read.empty()) {
        all.write(read);
        feedScreenOutput(feed, read.data(), read.size(), input);
        continue;
      }
      flushScreenFeed(feed, input);
      cut.write(input);
      input.clear();
      VTermPos cursor;
      vterm_state_get_cursorpos(vterm_obtain_state(cut.vt), &cursor);
      noteModelCursor(feed, cursor.row, cursor.col);
    }
    flushScreenFeed(feed, input);
    cut.write(input);
    EXPECT_EQ(cut.state(), all.state()) << c.name;
  }
}

TEST(ScreenFeed, AnOpenSequenceFullOfControlsStaysSmall) {
  // Controls inside a sequence act and leave it open: the feed holds only so much of them.
  Emulator all(4, 10), cut(4, 10);
  ScreenFeed feed = makeScreenFeed(4, 10);
  std::string input;
  const std::string start = "ab\x1b[", controls(100000, '\n'), end = "3bz";
  for (const std::string* part : {&start, &controls, &end}) {
    all.write(*part);
    feedScreenOutput(feed, part->data(), part->size(), input);
    EXPECT_LE(feed.sequence.size(), 4097u);
  }
  flushScreenFeed(feed, input);
  cut.write(input);
  EXPECT_EQ(cut.state(), all.state());
}

// The scan that finds plain text goes sixteen bytes, eight bytes and one byte at a time: each
// byte value, at each place in a run, must be told plain or not exactly.
TEST(ScreenFeed, PlainTextIsToldByteByByteWhereverTheByteStands) {
  for (int value = 0; value < 256; ++value) {
    const unsigned char c = static_cast<unsigned char>(value);
    const bool plain = (c >= 0x20 && c <= 0x7e) || c == '\r' || c == '\n';
    for (size_t length : {1, 7, 8, 15, 16, 17, 40}) {
      for (size_t at = 0; at < length; ++at) {
        std::string run(length, 'x');
        run[at] = static_cast<char>(c);
        ASSERT_EQ(plainAscii(run.data(), run.size()), plain) << "byte " << value << " at " << at << " of " << length;
      }
    }
  }
}
