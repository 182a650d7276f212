// Marker framing: the frame texts, the end-line extraction and the growing-output scanner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <regex>
#include <set>
#include <vector>

#include "RandomText.h"
#include "run/MarkerFrame.h"
#include "text/SetupEcho.h"

using namespace kor;

namespace {
// T is the run token every test here uses; W is the word a frame's echo prints, and Q is how that
// word appears in the frame's own text, split by an empty quoted pair, so an echoed command line
// shows Q, never W, and cannot pass for a start or end line.
const std::string T = "0a1b2c3d";
const std::string W = "KORCTL_0a1b2c3d";
const std::string Q = "KORCTL_\"\"0a1b2c3d";  // the word as a frame spells it
}  // namespace

TEST(MarkerFrame, WorkedFrameTexts) {
  // The typed frame stores the command in a quoted here-document, so nothing in it is expanded on
  // the way into KORCTL_C. It then parses the body as a function in a subshell, and only if that
  // parses does it run it in the current shell; otherwise it runs it in a subshell. ${KORCTL_Z+}
  // expands to nothing, so the echo prints W.
  EXPECT_EQ(buildMarkerFrame("ls", T, false, "$?"),
            " echo KORCTL_${KORCTL_Z+}0a1b2c3d; KORCTL_C=$(cat <<'KORCTL_BODY_0a1b2c3d'\nls\nKORCTL_BODY_0a1b2c3d\n); "
            "KORCTL_E=${ZSH_VERSION+builtin}; if (eval \"KORCTL_check() {\n$KORCTL_C\n}\") 2>/dev/null; then "
            "${KORCTL_E:-command} eval \"$KORCTL_C\"; else (eval \"$KORCTL_C\"); fi; echo KORCTL_${KORCTL_Z+}0a1b2c3d:$?; "
            "unset KORCTL_C KORCTL_E\n");
  // The pasted frame puts a single-quoted eval between the bracketed-paste start and end
  // sequences, ends with a carriage return, and spells the word as Q.
  EXPECT_EQ(buildMarkerFrame("ls", T, true, "$?"),
            "\x1b[200~ echo KORCTL_\"\"0a1b2c3d; eval 'ls'; echo KORCTL_\"\"0a1b2c3d:$?\x1b[201~\r");
  // For fish the command travels percent-encoded, so the quote in it's becomes %27 and needs no
  // escaping, and string unescape restores it; the status word is whatever the caller passes, here
  // $status.
  EXPECT_EQ(buildMarkerFrame("it's", T, true, "$status", PasteWord::kFishUnescape),
            " \x1b[200~ echo KORCTL_\"\"0a1b2c3d; eval (string unescape --style=url -- \"it%27s\" | string collect); "
            "echo KORCTL_\"\"0a1b2c3d:$status\x1b[201~\r");
  // bash: the frame deletes its own history entry, and the DEBUG trap is set aside before the
  // start line and put back after the end line.
  EXPECT_EQ(buildMarkerFrame("ls", T, true, "$?", PasteWord::kQuoted, "bash"),
            "\x1b[200~ [[ $(history 1) != *KORCTL_D=* ]] || history -d $HISTCMD; KORCTL_D=$(trap -p DEBUG); "
            "trap - DEBUG; echo KORCTL_\"\"0a1b2c3d; eval 'ls'; echo KORCTL_\"\"0a1b2c3d:$?; [ -n \"$(trap -p DEBUG)\" ] "
            "|| eval \"$KORCTL_D\"; unset KORCTL_D\x1b[201~\r");
  // yash: the frame's lines are deleted from its history, back to the first.
  EXPECT_EQ(buildMarkerFrame("ls", T, false, "$?", PasteWord::kQuoted, "yash")
                .find(" : KORCTL_H_0a1b2c3d; if fc -l \" : KORCTL_H_0a1b2c3d\" >/dev/null 2>&1; then while "
                      "KORCTL_H=$(fc -ln -1); history -d -1; case $KORCTL_H in *\": KORCTL_H_0a1b2c3d\"*) false;; esac; "
                      "do :; done; fi; unset KORCTL_H; echo KORCTL_"),
            0u);
  // zsh: the history hook, and print_exit_value set aside, which would report a failing CMD twice.
  const std::string zsh = buildMarkerFrame("ls", T, false, "$status", PasteWord::kQuoted, "zsh");
  // zsh: the frame opens with the history hook, then notes in KORCTL_P whether printexitvalue was
  // on and turns it off; the check below finds it set again after the end line only when KORCTL_P
  // is set.
  EXPECT_EQ(zsh.find(std::string(" KORCTL_P=; ") + kZshHistoryHook +
                     "; [[ -o printexitvalue ]] && KORCTL_P=1 && unsetopt printexitvalue; echo KORCTL_"),
            0u);
  EXPECT_NE(zsh.find("echo KORCTL_${KORCTL_Z+}0a1b2c3d:$status; unset KORCTL_C KORCTL_E; [[ -z $KORCTL_P ]] || setopt "
                     "printexitvalue; unset KORCTL_P\n"),
            std::string::npos);
}

TEST(MarkerFrame, TokensAreEightLowercaseHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string token = makeRunToken();
    ASSERT_EQ(token.size(), 8u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    seen.insert(token);
  }
  // Fifty draws from 16^8, about 4.3 billion, possible tokens; up to four repeats are tolerated
  // rather than requiring all fifty to differ.
  EXPECT_GT(seen.size(), 45u);
}

TEST(MarkerFrame, MarkerExtraction) {
  struct Case {
    const char* what;
    std::string text;
    bool found;
    std::string output;
    int status;
  };
  // echoTyped is a terminal's echo of a typed frame: Q on the first echo, continuation prompts,
  // and W followed by :$?, which ends no line because digits must follow the colon.
  const std::string echoTyped = "echo " + Q + "; eval \"$(cat <<'KORCTL_BODY_" + T + "'\r\n> ls\r\n> )\"; echo " + W +
                                ":$?\r\n";
  // echoPasted spells both words as Q, so it holds neither a start line nor an end line.
  const std::string echoPasted = "echo " + Q + "; eval 'ls'; echo " + Q + ":$?\r\n";
  // Worth tracing: only the first start line opens the output, so later start lines and the echoes
  // of earlier frames stay in it; a status too large for int comes back as -1; digits followed by
  // a CR and then another byte end no line; with no start line the output runs from offset 0.
  const Case cases[] = {
      {"typed, CRLF", echoTyped + W + "\r\nhi\r\n" + W + ":0\r\n$ ", true, "hi\r\n", 0},
      {"LF only, status 42", echoTyped + W + "\nhi\n" + W + ":42\n", true, "hi\n", 42},
      {"no output", echoTyped + W + "\r\n" + W + ":1\r\n", true, "", 1},
      {"no final line feed", echoTyped + W + "\r\nabc" + W + ":0\r\n", true, "abc", 0},
      {"pasted echo skipped", echoPasted + W + "\r\nout\r\n" + W + ":0\r\n", true, "out\r\n", 0},
      // The command printing the start line itself (it would have to put the word together).
      {"start line in output", echoTyped + W + "\r\na\r\n" + W + "\r\nb\r\n" + W + ":3\r\n", true,
       "a\r\n" + W + "\r\nb\r\n", 3},
      {"earlier frames in output", echoTyped + W + "\r\n" + echoTyped + "KORCTL_ffffffff\r\n" + echoPasted +
                                       "KORCTL_ffffffff:0\r\n" + W + ":4\r\n",
       true, echoTyped + "KORCTL_ffffffff\r\n" + echoPasted + "KORCTL_ffffffff:0\r\n", 4},
      {"look-alikes that are no lines", echoTyped + W + "\r\n" + W + "x " + W + ":y " + W + ":\r\n" + W + "\r\r\n" +
                                            W + ":0\r\n",
       true, W + "x " + W + ":y " + W + ":\r\n" + W + "\r\r\n", 0},
      {"other token ignored", echoTyped + W + "\r\nKORCTL_ffffffff:0\r\n" + W + ":5\r\n", true,
       "KORCTL_ffffffff:0\r\n", 5},
      {"end line cut before line end", echoTyped + W + "\r\nhi\r\n" + W + ":0", false, "", 0},
      {"end line cut in its CR LF", echoTyped + W + "\r\nhi\r\n" + W + ":0\r", false, "", 0},
      {"CR not followed by LF", W + "\r\nhi\r\n" + W + ":0\rx\n" + W + ":7\n", true, "hi\r\n" + W + ":0\rx\n", 7},
      {"no start line: everything before the end", "junk\r\n" + W + ":0\r\n", true, "junk\r\n", 0},
      {"first end line wins", W + "\n" + W + ":1\n" + W + ":2\n", true, "", 1},
      {"huge status like atoi", W + "\n" + W + ":99999999999999999999\n", true, "", -1},
  };
  for (const Case& c : cases) {
    MarkerResult r = extractMarkerOutput(c.text, T);
    EXPECT_EQ(r.found, c.found) << c.what;
    if (!c.found) continue;
    EXPECT_EQ(r.output, c.output) << c.what;
    EXPECT_EQ(r.exitCode, c.status) << c.what;
  }
}

// A start line counts wherever W sits, even right after an escape sequence with no line break
// before it, but only once its LF or CR LF has arrived; W followed by a colon and a status is no
// start line.
TEST(MarkerFrame, MarkerStartedWhateverComesBefore) {
  EXPECT_FALSE(markerStarted("echo " + Q + "; eval 'ls'\r\nls\r\n", T));  // the pasted echo
  EXPECT_TRUE(markerStarted("x\n" + W + "\n", T));
  EXPECT_TRUE(markerStarted("\x1b]133;C;korctl\a" + W + "\r\n", T));  // a prompt mark written before it
  EXPECT_FALSE(markerStarted("x\n" + W + "\r", T));
  EXPECT_FALSE(markerStarted("x\n" + W + ":0\n", T));
}

// The scanner reads a growing text; every answer on the way must equal the answer of the
// patterns on that prefix, searched from scratch.
TEST(MarkerFrame, MarkerScanOfGrowingOutputEqualsFreshSearch) {
  // The reference patterns: an end line is W, a colon, digits and an optional CR before the LF; a
  // start line is W with the same line ending.
  const std::regex endRe(W + ":([0-9]+)\r?\n");
  const std::regex startRe(W + "\r?\n");
  // In the first text the echoed "echo W;" is no line, the first "W\r\n" sets outStart, the second
  // start line changes nothing, "W\r" followed by W and "W:x" are no lines, and "W:12\r\n" ends it
  // with status 12. In the second text the echo's own W at a line end already counts as a start
  // line.
  const std::string texts[] = {
      "echo " + W + "; eval x\r\n" + W + "\r\nA\r\n" + W + "\r\nB" + W + "\r" + W + ":x\r\n" + W + ":12\r\nnext",
      "\x1b[200~echo " + W + "\r\n" + W + "\n\n" + W + "\n" + W + ":0\n",
  };
  for (const std::string& text : texts) {
    for (size_t step : {1u, 3u, 7u}) {
      MarkerScanner scanner(T);
      for (size_t n = 0;; n = std::min(n + step, text.size())) {
        const std::string prefix = text.substr(0, n);
        // Each call to scan gets the whole text read so far, not only the new bytes.
        scanner.scan(prefix);
        std::smatch m;
        bool found = std::regex_search(prefix, m, endRe);
        ASSERT_EQ(scanner.endFound, found) << n;
        if (found) {
          // outStart is the end of the first start line that ends at or before the end line's
          // position, or 0 when there is none.
          size_t endPos = m.position(0), outStart = 0;
          for (auto it = std::sregex_iterator(prefix.begin(), prefix.end(), startRe); it != std::sregex_iterator(); ++it)
            if (outStart == 0 && static_cast<size_t>(it->position(0) + it->length(0)) <= endPos)
              outStart = it->position(0) + it->length(0);
          EXPECT_EQ(scanner.endPos, endPos);
          EXPECT_EQ(scanner.outStart, outStart);
          EXPECT_EQ(scanner.exitCode, std::stoi(m[1]));
          break;
        }
        EXPECT_EQ(scanner.started(), std::regex_search(prefix, startRe)) << n;
        if (n == text.size()) break;
      }
      EXPECT_TRUE(scanner.endFound);
    }
  }
}

// Searches must stay flat on hostile output of any size (no recursion per byte).
TEST(MarkerFrame, LargeOutputsDoNotCrash) {
  // 4 MiB of plain bytes, an unterminated OSC 133 C and 1 MiB of K contain no marker word; the
  // call only has to return with found false.
  std::string big(4 << 20, 'a');
  big += "\x1b]133;C";
  big += std::string(1 << 20, 'K');
  EXPECT_FALSE(extractMarkerOutput(big, T).found);
  std::string lines;
  for (int i = 0; i < 200000; ++i) lines += "line\r\n";
  // 200,000 lines between the start line and the end line come back byte for byte as the output.
  MarkerResult r = extractMarkerOutput(W + "\r\n" + lines + W + ":0\r\n", T);
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.output, lines);
}

// Random outputs read in random chunks: after every read the scanner answers exactly what a
// fresh search of everything read so far answers.
TEST(MarkerFrame, ScannerMatchesFreshSearchesOnRandomOutput) {
  std::mt19937 rng(12345);
  const std::vector<std::string> markerPieces = {W, W, ":", "3", "45", "\r", "\n", "x", "K", "KORCTL_", "echo "};
  const std::regex endRe(W + ":([0-9]+)\r?\n");
  const std::regex startRe(W + "\r?\n");
  for (int round = 0; round < 300; ++round) {
    const std::string marker = randomText(rng, markerPieces, 1 + static_cast<int>(rng() % 30));
    MarkerScanner markerScanner(T);
    for (size_t n = 0;;) {
      const std::string prefix = marker.substr(0, n);
      markerScanner.scan(prefix);
      std::smatch m;
      const bool found = std::regex_search(prefix, m, endRe);
      ASSERT_EQ(markerScanner.endFound, found) << round << " " << n;
      if (found) {
        size_t endPos = m.position(0), outStart = 0;
        for (auto it = std::sregex_iterator(prefix.begin(), prefix.end(), startRe); it != std::sregex_iterator(); ++it)
          if (outStart == 0 && static_cast<size_t>(it->position(0) + it->length(0)) <= endPos)
            outStart = it->position(0) + it->length(0);
        ASSERT_EQ(markerScanner.endPos, endPos) << round;
        ASSERT_EQ(markerScanner.outStart, outStart) << round;
        // atoi rather than stoi: pieces such as 3 and 45 can join into a digit run too long for
        // int, and stoi throws on that.
        ASSERT_EQ(markerScanner.exitCode, std::atoi(m[1].str().c_str())) << round;
        break;
      }
      ASSERT_EQ(markerScanner.started(), std::regex_search(prefix, startRe)) << round << " " << n;
      // The free function markerStarted must agree with the scanner and with the pattern on every
      // prefix.
      ASSERT_EQ(markerStarted(prefix, T), std::regex_search(prefix, startRe)) << round << " " << n;
      if (n == marker.size()) break;
      n = std::min(marker.size(), n + 1 + rng() % 8);
    }
  }
}
