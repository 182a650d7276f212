#include <gtest/gtest.h>

#include <poll.h>
#include <vterm.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "base/Wire.h"
#include "kor/Screen.h"
#include "kor/ScreenKeys.h"
#include "kor/ScreenPen.h"
#include "text/TerminalQueries.h"

using namespace kor;

namespace {

ScreenImage shown(const std::vector<std::string>& chunks, int rows = 4, int cols = 10, bool attributes = false) {
  Screen screen = makeScreen(rows, cols);
  for (const std::string& chunk : chunks) feedScreen(screen, chunk.data(), chunk.size());
  return captureScreen(screen, attributes);
}

std::vector<std::string> lines(std::initializer_list<const char*> rows) { return {rows.begin(), rows.end()}; }

// An emulator fed every byte, to hold the screen model against.
struct BareEmulator {
  VTerm* vt;
  BareEmulator(int rows, int cols) : vt(vterm_new(rows, cols)) {
    vterm_set_utf8(vt, 1);
    vterm_screen_enable_altscreen(vterm_obtain_screen(vt), 1);
    vterm_screen_reset(vterm_obtain_screen(vt), 1);
  }
  ~BareEmulator() { vterm_free(vt); }
  void write(const char* bytes, size_t length) { vterm_input_write(vt, bytes, length); }
};

// The model, drawn to the end, shows what the emulator fed every byte shows: cell looks and
// cursor included.
void expectShowsAsBare(Screen& screen, BareEmulator& bare, const std::string& where) {
  int rows, cols;
  vterm_get_size(bare.vt, &rows, &cols);
  const ScreenImage image = captureScreen(screen, true);
  VTermPos cursor;
  vterm_state_get_cursorpos(vterm_obtain_state(bare.vt), &cursor);
  ASSERT_EQ(image.cursorRow, cursor.row) << where;
  ASSERT_EQ(image.cursorCol, cursor.col) << where;
  for (int r = 0; r < rows; ++r)
    ASSERT_EQ(image.lines[r], renderRow(vterm_obtain_screen(bare.vt), r, cols, true)) << where << " row " << r;
}

}  // namespace

TEST(Screen, RendersWhatTheOutputLeavesOnTheScreen) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> rows;
    int cursorRow, cursorCol;
  } cases[] = {
      {"carriage return overwrites", {"abcdef\rXY"}, lines({"XYcdef", "", "", ""}), 0, 2},
      {"cursor addressing and erase", {"aaaaaaaaaa\r\n", "bbbb\x1b[1;3H\x1b[K", "\x1b[3;5Hhi"},
       lines({"aa", "bbbb", "    hi", ""}), 2, 6},
      {"wrap and scroll", {"0123456789abc\r\nline2\r\nline3\r\nline4"}, lines({"abc", "line2", "line3", "line4"}), 3, 5},
      {"blanks before text kept, after it trimmed", {"   x   \r\n\x1b[5C y"}, lines({"   x", "      y", "", ""}), 1, 7},
      {"wide character once, combining kept", {"\xe4\xb8\xad" "e\xcc\x81|\r\n\xf0\x9f\x99\x82!"},
       lines({"\xe4\xb8\xad" "e\xcc\x81|", "\xf0\x9f\x99\x82!", "", ""}), 1, 3},
      {"sequence split between chunks", {"ab\x1b[", "2", "Dz"}, lines({"zb", "", "", ""}), 0, 1},
      {"repeat", {"ab\x1b[3b|\r\n\xe2\x94\x80\x1b[2b|"}, lines({"abbbb|", "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80|", "", ""}), 1, 4},
      {"repeat with nothing to repeat", {"\x1b[b\x1b[2J\x1b[3bok\r\n\xcc\x81\x1b[5b|\x1b" "c\x1b[4bz"}, lines({"z", "", "", ""}), 0, 1},
      {"repeat after a combining mark", {"e\xcc\x81\x1b[2b|"}, lines({"e\xcc\x81\xcc\x81\xcc\x81|", "", "", ""}), 0, 2},
      {"C1 control in UTF-8, in insert mode", {"\x1b[4h\xc2\x80x\xc2", "\x9f"}, lines({"\xef\xbf\xbdx\xef\xbf\xbd", "", "", ""}), 0, 3},
      {"queries leave no trace", {"q\x1b[6n\x1b[c\x1b[>c\x1b]11;?\x07\x1bP$q\"p\x1b\\!"}, lines({"q!", "", "", ""}), 0, 2},
  };
  for (const Case& c : cases) {
    ScreenImage image = shown(c.chunks);
    EXPECT_EQ(image.lines, c.rows) << c.name;
    EXPECT_EQ(image.cursorRow, c.cursorRow) << c.name;
    EXPECT_EQ(image.cursorCol, c.cursorCol) << c.name;
    EXPECT_EQ(image.rows, 4);
    EXPECT_EQ(image.cols, 10);
    EXPECT_FALSE(image.alternate) << c.name;
  }
}

TEST(Screen, BrokenUtf8ShowsTheSameWhereverTheReadsSplit) {
  const std::string text = "a\xe4\xb8|\xff\xe4\xb8\xad\xcc\x81\xe4\x1b[1m!\xb8\r\n\xf0\x9f";
  const std::string want = "a\xef\xbf\xbd|\xef\xbf\xbd\xe4\xb8\xad\xcc\x81\xef\xbf\xbd!\xef\xbf\xbd";
  for (size_t split = 0; split <= text.size(); ++split) {
    ScreenImage image = shown({text.substr(0, split), text.substr(split)}, 3, 20);
    ASSERT_EQ(image.lines[0], want) << "split at " << split;
    ASSERT_EQ(image.lines[1], "") << "split at " << split;  // an unfinished sequence shows nothing yet
  }
}

TEST(Screen, AlternateScreenComesAndGoes) {
  Screen screen = makeScreen(3, 8);
  std::string shell = "$ vi\r\n";
  feedScreen(screen, shell.data(), shell.size());
  std::string enter = "\x1b[?1049h\x1b[H\x1b[2Jfile\x1b[3;1H:q\x1b[?25l";
  feedScreen(screen, enter.data(), enter.size());
  ScreenImage full = captureScreen(screen, false);
  EXPECT_TRUE(full.alternate);
  EXPECT_FALSE(full.cursorVisible);
  EXPECT_EQ(full.lines, lines({"file", "", ":q"}));
  std::string leave = "\x1b[?25h\x1b[?1049l$ ";
  feedScreen(screen, leave.data(), leave.size());
  ScreenImage back = captureScreen(screen, false);
  EXPECT_FALSE(back.alternate);
  EXPECT_TRUE(back.cursorVisible);
  EXPECT_EQ(back.lines, lines({"$ vi", "$", ""}));
  EXPECT_EQ(back.cursorCol, 2);
}

TEST(Screen, TheAlternateScreenIsThereWhereverTheRequestForItIsSplit) {
  // (The model makes its cells when a program first asks for it.)
  for (const std::string enter : {"\x1b[?1049h", "\x1b[?1047h"}) {
    const std::string output = "main" + enter + "alt";
    for (size_t split = 0; split <= output.size(); ++split) {
      Screen screen = makeScreen(3, 8);
      feedScreen(screen, output.data(), split);
      captureScreen(screen, false);  // drawn this far
      feedScreen(screen, output.data() + split, output.size() - split);
      const ScreenImage image = captureScreen(screen, false);
      ASSERT_TRUE(image.alternate) << enter << " split at " << split;
      ASSERT_EQ(image.lines[0], "    alt") << enter << " split at " << split;
    }
  }
}

TEST(Screen, AttributesAsSgrPerRow) {
  struct Case {
    const char* input;
    const char* row;  // the first row, with attributes
  } cases[] = {
      {"plain", "plain"},
      {"\x1b[31mred\x1b[0m ok", "\x1b[0;31mred\x1b[0m ok"},
      {"\x1b[1;4;92;48;5;200mX", "\x1b[0;1;4;92;48;5;200mX\x1b[0m"},
      {"\x1b[38;2;1;2;3mT\x1b[7m \x1b[m", "\x1b[0;38;2;1;2;3mT\x1b[0;7;38;2;1;2;3m \x1b[0m"},  // a reversed blank shows
      {"a\x1b[44m   \x1b[m   ", "a\x1b[0;44m   \x1b[0m"},  // coloured blanks kept, plain ones trimmed
  };
  for (const Case& c : cases) {
    ScreenImage image = shown({c.input}, 2, 20, true);
    EXPECT_EQ(image.lines[0], c.row) << c.input;
    EXPECT_EQ(shown({c.input}, 2, 20, false).lines[0].find('\x1b'), std::string::npos) << c.input;
  }
}

TEST(Screen, ShrinkingBelowTheScrollingMarginsScrollsTheWholeScreen) {
  Screen screen = makeScreen(11, 18);
  std::string margins = "\x1b[7;10r\x1b[2;3H";
  feedScreen(screen, margins.data(), margins.size());
  resizeScreen(screen, 2, 8);
  ScreenImage moved = captureScreen(screen, false);
  EXPECT_EQ(moved.cursorRow, 1);
  EXPECT_EQ(moved.cursorCol, 2);
  std::string text = "one\r\ntwo\r\nthree\r\n\x1b[L\x1bM";
  feedScreen(screen, text.data(), text.size());
  EXPECT_EQ(captureScreen(screen, false).lines, lines({"three", ""}));
}

TEST(Screen, ACursorSavedBeyondAShrunkenScreenComesBackInside) {
  struct Case {
    const char* save;
    const char* restore;
  } cases[] = {
      {"\x1b[9;15H\x1b" "7", "\x1b" "8"},
      {"\n\n\n\x1b[?1049h\x1b[4h", "\x1b" "8"},
      {"\x1b[9;15H\x1b[?1049h", "\x1b[?1049l"},
      {"\x1b[3;18H\x1b[?1048h", "\x1b[?1048l"},
  };
  for (const Case& c : cases) {
    Screen screen = makeScreen(10, 18);
    feedScreen(screen, c.save, std::strlen(c.save));
    resizeScreen(screen, 2, 3);
    feedScreen(screen, c.restore, std::strlen(c.restore));
    ScreenImage before = captureScreen(screen, false);
    EXPECT_LT(before.cursorRow, 2) << c.save;
    EXPECT_LT(before.cursorCol, 3) << c.save;
    std::string more = "$$\x1b[@\x1b[L$";
    feedScreen(screen, more.data(), more.size());
    EXPECT_EQ(captureScreen(screen, false).lines.size(), 2u);
  }
}

TEST(Screen, TheCursorStaysOnAShrunkenScreen) {
  // Rows of text below the cursor: the shorter screen keeps them and pushes the cursor's row
  // off the top.
  for (const char* after : {"abc", "\x1b[Lx\x1b[Mabc\x1bMxx\x1b[2K\x1b[1J", "\x1b" "8\x1b[@\x1b[P"}) {
    Screen screen = makeScreen(26, 71);
    std::string text;
    for (int i = 0; i < 30; ++i) text += "line " + std::to_string(i) + "\r\n";
    text += "\x1b[11;5H";
    feedScreen(screen, text.data(), text.size());
    resizeScreen(screen, 14, 75);
    feedScreen(screen, after, std::strlen(after));
    ScreenImage image = captureScreen(screen, false);
    EXPECT_GE(image.cursorRow, 0) << after;
    EXPECT_LT(image.cursorRow, 14) << after;
    EXPECT_EQ(image.lines.size(), 14u) << after;
  }
}

TEST(Screen, ASequenceWithManyParametersKeepsTheFirstSixteen) {
  std::string params;
  for (int i = 0; i < 300; ++i) params += ";" + std::to_string(i % 10);
  struct Case {
    std::string output;
    std::vector<std::string> lines;
  } cases[] = {
      // (blink, reverse and strike-through come after the 16th)
      {"\x1b[4;22;23;24;25;27;28;29;39;49;54;55;59;2;2;1;5;7;9mhi\x1b[m", {"\x1b[0;1mhi\x1b[0m", "", ""}},
      {"\x1b[" + std::string(40, ':') + "\x1f" "ok", {"k", "", ""}},  // (the 'o' ends it)
      {"a\x1b[2" + params + "Hb", {"a", "b", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(shown({c.output}, 3, 10, true).lines, c.lines) << c.output;
}

TEST(Screen, ResizeChangesTheRows) {
  Screen screen = makeScreen(4, 10);
  std::string text = "one\r\ntwo\r\nthree\r\nfour";
  feedScreen(screen, text.data(), text.size());
  resizeScreen(screen, 2, 3);
  ScreenImage image = captureScreen(screen, false);
  EXPECT_EQ(image.rows, 2);
  EXPECT_EQ(image.cols, 3);
  ASSERT_EQ(image.lines.size(), 2u);
  EXPECT_EQ(image.lines[1], "fou");
  resizeScreen(screen, 0, -5);  // a nonsense size still leaves a screen
  EXPECT_EQ(captureScreen(screen, false).rows, 1);
}

TEST(Screen, ASingleColumnTerminalTakesWideCharacters) {
  for (bool resized : {false, true}) {
    Screen screen = makeScreen(resized ? 4 : 3, resized ? 10 : 1);
    if (resized) resizeScreen(screen, 3, 1);
    std::string text = "a\xe4\xb8\xad\xcc\x81" "b\r\n\xe4\xb8\xad";
    feedScreen(screen, text.data(), text.size());
    ScreenImage image = captureScreen(screen, false);
    EXPECT_EQ(image.lines, lines({"\xe4\xb8\xad\xcc\x81", "b", "\xe4\xb8\xad"})) << resized;
  }
}

TEST(Screen, AResizeKeepsTheSavedCursorAndPen) {
  struct Case {
    const char* before;  // then a resize to 24x80
    const char* after;
    std::vector<std::string> rows;  // the first three, with attributes
    int cursorRow;
  } cases[] = {
      // A full-screen program resized, then quitting: the shell's cursor comes back.
      {"$ vi\r\n\x1b[?1049h\x1b[15;5Halt", "\x1b[?1049lback\r\n", {"$ vi", "back", ""}, 2},
      // The saved pen survives, and so does the one in force.
      {"\x1b[2;3H\x1b[31m\x1b" "7\x1b[32m\x1b[30;90H", "g\x1b" "8r", {"", "  \x1b[0;31mr\x1b[0m", ""}, 1},
  };
  for (const Case& c : cases) {
    Screen screen = makeScreen(40, 100);
    feedScreen(screen, c.before, std::strlen(c.before));
    resizeScreen(screen, 24, 80);
    feedScreen(screen, c.after, std::strlen(c.after));
    ScreenImage image = captureScreen(screen, true);
    EXPECT_EQ(std::vector<std::string>(image.lines.begin(), image.lines.begin() + 3), c.rows) << c.before;
    EXPECT_EQ(image.cursorRow, c.cursorRow) << c.before;
  }
  Screen screen = makeScreen(40, 100);
  const std::string green = "\x1b[32m\x1b[30;90H";
  feedScreen(screen, green.data(), green.size());
  resizeScreen(screen, 24, 80);
  feedScreen(screen, "g", 1);
  EXPECT_EQ(captureScreen(screen, true).lines[23], std::string(79, ' ') + "\x1b[0;32mg\x1b[0m");
}

TEST(Screen, KeyModesFollowTheOutputWhereverItIsSplit) {
  // The model asks the emulator again only after sequences that may change the modes; here the
  // answers are checked against an emulator fed every byte, with the sequences that set them
  // among redraws and lines, split between reads anywhere.
  const char* parts[] = {"\x1b[?1h", "\x1b[?1l", "\x1b=", "\x1b>", "\x1b" "c", "\x1b[!p", "\x1b[?1;1049h",
                         "\x1b[?1049l", "\x1b" "7", "\x1b" "8", "\x1b[?1\nh", "\x1b[?\r1h", "\x1b[1\x1b[?1h",
                         "\x1b[H\x1b[2J", "\x1b[33mtext\x1b[m\x1b[K", "\x1b[5;9H", "line\r\n", "\x1b[2;20r",
                         "\x1b[r", "\xc3\xa9", "\x1b]0;title\x07"};
  std::mt19937 rng(7);
  for (auto [rows, cols] : {std::pair<int, int>{4, 10}, {100, 300}}) {
    Screen screen = makeScreen(rows, cols);
    BareEmulator bare(rows, cols);
    VTerm* vt = bare.vt;
    std::string stream;
    for (int i = 0; i < 3000; ++i) stream += parts[rng() % (sizeof parts / sizeof *parts)];
    for (size_t at = 0; at < stream.size();) {
      const size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % 200);
      feedScreen(screen, stream.data() + at, n);
      vterm_input_write(vt, stream.data() + at, n);
      at += n;
      captureScreen(screen, false);
      std::string answers;
      const KeyModes want = askKeyModes(vt, answers), got = screenKeyModes(screen);
      ASSERT_EQ(got.cursorKeys, want.cursorKeys) << rows << "x" << cols << " at " << at;
      ASSERT_EQ(got.keypad, want.keypad) << rows << "x" << cols << " at " << at;
    }
  }
}

TEST(Screen, ARowDrawnAgainKeepsWhatItsFirstDrawingLeftBehind) {
  struct Case {
    const char* name;
    const char* output;
    const char* row;  // the second, as shown
  } cases[] = {
      {"a repeat after a drawing that prints nothing", "\x1b[1;1Hz\x1b[K\x1b[2;1Habc\x1b[K\x1b[2;1H\x1b[K\x1b[3b", "ccc"},
      {"a single shift taken by the first drawing", "\x1b*0\x1bN\x1b[2;1Hqqq\x1b[K\x1b[2;1Hxyz\x1b[K", "xyz"},
      {"the pen the first drawing left", "\x1b[2;1H\x1b[44mab\x1b[K\x1b[2;1Hxy\x1b[K\x1b[m", "\x1b[0;44mxy        \x1b[0m"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown({c.output}, 4, 10, true).lines[1], c.row) << c.name;
}

TEST(Screen, RowsDrawnAgainShowAsTheEmulatorFedEveryByteShowsThem) {
  // Full-screen redraws, with what may stop a row's earlier drawing from being covered mixed in:
  // the screen must match an emulator fed every byte, cell looks and cursor included.
  std::mt19937 rng(11);
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  for (auto [rows, cols] : {std::pair<int, int>{5, 12}, {24, 80}, {60, 200}}) {
    auto drawing = [&] {
      std::string row = pick(4) ? std::to_string(1 + pick(rows + 1)) : "";
      std::string out = "\x1b[" + row + (pick(3) ? ";1H" : "H");
      const char* colours[] = {"\x1b[33m", "\x1b[m", "\x1b[7m", "\x1b[44m", "\x1b[0;1m", "\x1b[38;5;100;48;5;20m"};
      for (int k = pick(4); k > 0; --k) out += colours[pick(6)] + std::string(pick(cols / 2), 'a' + pick(26));
      return out + (pick(2) ? "\x1b[K" : "\x1b[0K");
    };
    const char* others[] = {"\x1b[L", "\x1b[2M", "\r\n", "text", "\x1b[S", "\x1b[3;4r", "\x1b[r", "\x1b[4h",
                            "\x1b[4l", "\x1bN", "\x1b[3b", "\x1b[2;5H", "\x1b[1m", "\x1b[?6h", "\x1b[?6l",
                            "\x1b[?1049h", "\x1b[?1049l", "\x1b[2J", "\x1b[1K",
                            "\x1b" "7", "\x1b" "8", "\x1b[5;3H\x1b[K"};
    const std::string longRow = std::string(cols + 3, 'w');
    Screen screen = makeScreen(rows, cols);
    BareEmulator bare(rows, cols);
    for (int round = 0; round < 40; ++round) {
      std::string stream;
      for (int i = 0; i < 300; ++i) {
        if (pick(6)) stream += drawing();
        else if (pick(12) == 0) stream += longRow;
        else stream += others[pick(sizeof others / sizeof *others)];
      }
      for (size_t at = 0; at < stream.size();) {
        const size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % 20000);
        feedScreen(screen, stream.data() + at, n);
        bare.write(stream.data() + at, n);
        at += n;
      }
      ASSERT_NO_FATAL_FAILURE(expectShowsAsBare(screen, bare, std::to_string(rows) + "x" + std::to_string(cols) + " round " + std::to_string(round)));
    }
  }
}

TEST(Screen, ScreensFilledOrClearedAgainShowAsTheEmulatorFedEveryByteShowsThem) {
  // Fills and clears of the whole screen between text, moves, erases, colours and what may stop
  // the earlier ones from being covered: the screen must match an emulator fed every byte.
  std::mt19937 rng(5);
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  const char* covers[] = {"\x1b#8", "\x1b[2J", "\x1b[H\x1b[2J"};
  const char* between[] = {"text", "\xc3\xa9\xe6\x97\xa5", "\r\n", "\n", "\b", "\t", "\x1b[3;7H", "\x1b[H", "\x1b[5f",
                           "\x1b[2A", "\x1b[C", "\x1b[4G", "\x1b[3d", "\x1b[K", "\x1b[1J", "\x1b[2X", "\x1b[P",
                           "\x1b[31m", "\x1b[44m", "\x1b[m", "\x1b[7;1m", "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"};
  // (A repeat comes right after a character or a clear: the emulator fed every byte crashes on
  // one after tabs, which the model never passes it.)
  const char* others[] = {"x\x1b[3b", "ab\x1b[H\x1b[2J\x1b[3b", "\x1b[6n", "\x1b[2;4r", "\x1b[r", "\x1b[4h", "\x1b[4l", "\x1b#6", "\x1b#3",
                          "\x1b(0", "\x1b(B", "\x0e", "\x0f", "\x1b[?1049h", "\x1b[?1049l", "\x1b[?6h", "\x1b[?6l",
                          "\x1b" "7", "\x1b" "8", "\x1b[L", "\x1b[S", "\x07", "\x1b[?25l"};
  for (auto [rows, cols] : {std::pair<int, int>{5, 12}, {24, 80}}) {
    Screen screen = makeScreen(rows, cols);
    BareEmulator bare(rows, cols);
    for (int round = 0; round < 60; ++round) {
      std::string stream;
      for (int i = 0; i < 200; ++i) {
        const int kind = pick(10);
        if (kind < 3) stream += covers[pick(3)];
        else if (kind < 9) stream += between[pick(sizeof between / sizeof *between)];
        else stream += others[pick(sizeof others / sizeof *others)];
      }
      for (size_t at = 0; at < stream.size();) {
        const size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % 3000);
        feedScreen(screen, stream.data() + at, n);
        bare.write(stream.data() + at, n);
        at += n;
      }
      ASSERT_NO_FATAL_FAILURE(expectShowsAsBare(screen, bare, std::to_string(rows) + "x" + std::to_string(cols) + " round " + std::to_string(round)));
    }
  }
}

TEST(Screen, AFloodOfFillsCostsTheEmulatorOne) {
  // Twenty thousand fills of the largest screen: one drawn, not twenty thousand.
  Screen screen = makeScreen(500, 1000);
  std::string fills;
  for (int i = 0; i < 20000; ++i) fills += "\x1b#8";
  fills += "\x1b[1;1Hdone";
  feedScreen(screen, fills.data(), fills.size());
  // (Each fill takes a tenth of a second or more: all of them would take an hour.)
  ASSERT_TRUE(advanceScreen(screen, std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  const ScreenImage image = captureScreen(screen, false);
  EXPECT_EQ(image.lines[0], "done" + std::string(996, 'E'));
  EXPECT_EQ(image.lines[499], std::string(1000, 'E'));
}

TEST(Screen, AnswersWhatATerminalAnswersAsItDrawsTheQuery) {
  const struct {
    std::string output, answer;
  } cases[] = {
      {"ab\r\n\x1b[3Cx\x1b[6n", "\x1b[2;5R"},  // where the cursor is when the query is drawn
      {"\x1b[c", "\x1b[?1;2c"},
      {"\x1b[>c", "\x1b[>0;100;0c"},
      {"\x1b[5n", "\x1b[0n"},
      {"\x1b[?2004h\x1b[?2004$p", "\x1b[?2004;1$y"},
      {"\x1b[18t\x1b[19t", "\x1b[8;24;80t\x1b[9;24;80t"},
      {"\x1b[14t\x1b[16t", "\x1b[4;480;800t\x1b[6;20;10t"},
      {"\x1b]11;?\x07\x1b]10;?\x1b\\", "\x1b]11;rgb:0000/0000/0000\x1b\\\x1b]10;rgb:f0f0/f0f0/f0f0\x1b\\"},
      {"\x1b]4;1;?\x07", "\x1b]4;1;rgb:e0e0/0000/0000\x1b\\"},
  };
  for (const auto& c : cases) {
    Screen screen = makeScreen(24, 80);
    resizeScreen(screen, 24, 80, 800, 480);
    feedScreen(screen, c.output.data(), c.output.size());
    captureScreen(screen, false);
    EXPECT_EQ(takeScreenAnswers(screen), c.answer) << c.output;
    EXPECT_EQ(takeScreenAnswers(screen), "") << "answered twice: " << c.output;
  }
}

TEST(Screen, AnswersExactlyTheQueriesAttachKeepsFromTheUsersTerminal) {
  // Each query is answered by the model or by the user's terminal, never by both or neither.
  const char* queries[] = {"\x1b[c",     "\x1b[0c",    "\x1b[>c",     "\x1b[>0c",  "\x1b[>1c",    "\x1b[=c",
                           "\x1b[5n",    "\x1b[6n",    "\x1b[?6n",    "\x1b[?15n", "\x1b[?2004$p", "\x1b[?1$p",
                           "\x1b[?9999$p", "\x1b[4$p", "\x1b[20$p",   "\x1b[14t",  "\x1b[16t",    "\x1b[18t",
                           "\x1b[19t",   "\x1b[21t",   "\x1b[11t",    "\x1b[>q",   "\x1b[x",      "\x1b[?u",
                           "\x1bZ",      "\x05",       "\x1bP$qm\x1b\\", "\x1bP+q544e\x1b\\", "\x1b]10;?\x07",
                           "\x1b]11;?\x1b\\", "\x1b]12;?\x07", "\x1b]4;7;?\x07", "\x1b]52;c;?\x07", "\x1b[?1;2c"};
  for (const char* query : queries) {
    Screen screen = makeScreen(24, 80);
    feedScreen(screen, query, std::strlen(query));
    captureScreen(screen, false);
    QueryFilter live;
    live.answeredOnly = true;
    const bool kept = (filterQueries(live, query) + releaseQueries(live)).empty();
    EXPECT_EQ(!takeScreenAnswers(screen).empty(), kept) << query;
  }
}

// The serve loop waits on the drawing thread's descriptor rather than looking again and again:
// it turns readable once the thread takes output in that held the terminal back, and once it
// has drawn as far as a screen request asked.
TEST(Screen, TheDrawingThreadWakesTheServeLoopWhenItHasNews) {
  auto woken = [](Screen& screen) {
    struct pollfd wake = {screenWakeFd(screen), POLLIN, 0};
    const bool readable = poll(&wake, 1, 20000) == 1;
    clearScreenWake(screen);
    return readable;
  };
  Screen screen = makeScreen(24, 80);
  const std::string lines = [] {
    std::string text;
    for (int i = 0; text.size() < kMaxScreenBacklog + 4096; ++i) text += "line " + std::to_string(i) + "\r\n";
    return text;
  }();
  feedScreen(screen, lines.data(), lines.size());  // (more than the terminal is read ahead of)
  startScreenDrawing(screen);
  ASSERT_GE(screenWakeFd(screen), 0);
  EXPECT_TRUE(woken(screen));

  const uint64_t given = screenGiven(screen);
  feedScreen(screen, "last\r\n", 6);
  stopScreenAt(screen, given + 6);
  EXPECT_TRUE(woken(screen));
  EXPECT_TRUE(screenDrawnTo(screen, given + 6));
  EXPECT_EQ(showScreen(screen, false).lines[22], "last");
}

// Plain text that arrives while the drawing thread is idle is fed on the reading thread, the
// rest through the thread: however the two take turns, the screen shows what an emulator fed
// every byte shows.
TEST(Screen, PlainTextFedBesideTheDrawingThreadShowsAsEveryByteFed) {
  std::mt19937 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  for (auto [rows, cols] : {std::pair<int, int>{5, 12}, {24, 80}}) {
    Screen screen = makeScreen(rows, cols);
    startScreenDrawing(screen);
    BareEmulator bare(rows, cols);
    const char* others[] = {"\x1b[31m", "\x1b[m", "\x1b[3;4H", "\x1b[H", "\x1b[H", "\x1b[2J", "\x1b[2;4r", "\x1b[r", "\x1b[?7l",
                            "\x1b[?7h", "\x1b[20h", "\x1b[20l", "\xc3\xa9", "\x1b[", "\t"};
    for (int round = 0; round < 12; ++round) {
      std::vector<std::string> pieces;
      for (int i = 0; i < 30; ++i) {
        std::string piece;
        if (pick(5) == 0) {
          piece = others[pick(sizeof others / sizeof *others)];
        } else {
          for (int line = pick(150000 / (cols + 2)); line > 0; --line) {
            piece += std::string(static_cast<size_t>(pick(2 * cols)), static_cast<char>('a' + pick(26)));
            piece += pick(4) ? "\r\n" : "\n";
          }
        }
        pieces.push_back(piece);
      }
      for (const std::string& piece : pieces) {
        feedScreen(screen, piece.data(), piece.size());
        bare.write(piece.data(), piece.size());
      }
      ASSERT_NO_FATAL_FAILURE(expectShowsAsBare(screen, bare, std::to_string(rows) + "x" + std::to_string(cols) + " round " + std::to_string(round)));
    }
  }
}

TEST(Screen, ParkedCellsComeBackAsTheyWere) {
  // Idle, the model packs its cells and gives their memory back; what comes next (output, the
  // alternate screen, a resize, a screen shown) finds them as a model never parked has them.
  struct Step {
    const char* output;
    int rows = 0;  // then a resize to rows x cols
    int cols = 0;
  } steps[] = {
      {"$ ls\r\n\x1b[1;34mdir\x1b[0m  file \xe4\xb8\xad\xe6\x96\x87\r\n$ "},
      {"\x1b[?1049h\x1b[2;3H\x1b[7malt\x1b[m\x1b[5;1H\x1b[38;2;9;8;7mrgb"},
      {"", 30, 100},
      {"\x1b[?1049l\x1b[41m \x1b[m"},
      {"\x1b[30;100Hz\r\nscrolled\r\n", 20, 60},
      {"\x1b[H\x1b[2Jclear"},
  };
  Screen parked = makeScreen(24, 80);
  Screen plain = makeScreen(24, 80);
  for (const Step& step : steps) {
    for (Screen* screen : {&parked, &plain}) {
      feedScreen(*screen, step.output, std::strlen(step.output));
      if (step.rows) resizeScreen(*screen, step.rows, step.cols);
    }
    const ScreenImage expected = captureScreen(plain, true);
    EXPECT_EQ(captureScreen(parked, true).lines, expected.lines) << step.output;
    EXPECT_GT(parkScreen(parked), 0u) << step.output;
    const ScreenImage shown = showScreen(parked, true);
    EXPECT_EQ(shown.lines, expected.lines) << step.output;
    EXPECT_EQ(std::make_tuple(shown.cursorRow, shown.cursorCol, shown.alternate),
              std::make_tuple(expected.cursorRow, expected.cursorCol, expected.alternate))
        << step.output;
    EXPECT_GT(parkScreen(parked), 0u) << step.output;  // parked again before the next output
  }
  // Output not yet drawn: nothing is parked.
  feedScreen(parked, "more", 4);
  EXPECT_EQ(parkScreen(parked), 0u);
  EXPECT_EQ(captureScreen(parked, false).lines[0], "clearmore");
}
