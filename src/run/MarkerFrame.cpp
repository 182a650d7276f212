#include "run/MarkerFrame.h"

#include <climits>
#include <cstdint>
#include <random>

#include "text/SetupEcho.h"

namespace kor {

std::string makeRunToken() {
  static const char digits[] = "0123456789abcdef";
  std::random_device device("/dev/urandom");
  std::string token;
  for (int i = 0; i < 8; ++i) token += digits[device() & 0xF];
  return token;
}

std::string buildMarkerFrame(const std::string& cmd, const std::string& token, bool pasted,
                             const std::string& statusRef, PasteWord pasteWord, const std::string& shell) {
  // The shell puts the word together from two pieces: the frame's text never holds it, so
  // neither does its echo, the shell's history or anything that shows them again later. A typed
  // frame joins them with an expansion that is always empty: ksh93's line editor garbles the
  // multibyte text of the lines that follow a typed line with quotes in it.
  const std::string word = (pasted ? "KORCTL_\"\"" : "KORCTL_${KORCTL_Z+}") + token;
  const std::string end = "echo " + word + ":" + statusRef;
  // What the shell would print between the marker lines is set aside before the start line
  // and put back after the end line:
  //  - bash: a DEBUG trap runs before each simple command; one that sets the window title would
  //    print the frame's own commands. It is put back unless CMD has set one of its own.
  //  - zsh: print_exit_value reports a failing command, and then `eval` that ran it, again.
  // The frame keeps out of the shell's history where the shell lets it:
  //  - bash saves it unless HISTCONTROL says otherwise: it deletes its own entry, once it has
  //    seen that the last entry is this frame (else $HISTCMD names the user's last command).
  //  - zsh asks its zshaddhistory hooks before it saves a line: one declines frames (it takes
  //    effect from the next frame on, and from the start when open has set it up).
  //  - yash saves each line of a typed frame: they are deleted from the newest back to the
  //    frame's first line (found by the word that opens it; none when histspace kept it out).
  std::string before, after;
  if (shell == "bash") {
    before = " [[ $(history 1) != *KORCTL_D=* ]] || history -d $HISTCMD; KORCTL_D=$(trap -p DEBUG); trap - DEBUG;";
    after = "; [ -n \"$(trap -p DEBUG)\" ] || eval \"$KORCTL_D\"; unset KORCTL_D";
  } else if (shell == "yash") {
    const std::string first = " : KORCTL_H_" + token;
    before = first + "; if fc -l \"" + first + "\" >/dev/null 2>&1; then while KORCTL_H=$(fc -ln -1); history -d -1; " +
             "case $KORCTL_H in *\"" + first.substr(1) + "\"*) false;; esac; do :; done; fi; unset KORCTL_H;";
  } else if (shell == "zsh") {
    before = " KORCTL_P=; " + std::string(kZshHistoryHook) +
             "; [[ -o printexitvalue ]] && KORCTL_P=1 && unsetopt printexitvalue;";
    after = "; [[ -z $KORCTL_P ]] || setopt printexitvalue; unset KORCTL_P";
  }
  // One line, so a prompt shown before each line (bash's PS0) shows once, before the start line.
  if (pasted) return pasteLead(pasteWord) + "\x1b[200~" + before + " echo " + word + "; eval " + evalWord(cmd, pasteWord) + "; " + end + after +
                     "\x1b[201~\r";
  return before + " echo " + word + "; KORCTL_C=$(cat " + hereDocument(cmd, "KORCTL_BODY_" + token) +
         "); KORCTL_E=${ZSH_VERSION+builtin}; if (eval \"KORCTL_check() {\n$KORCTL_C\n}\") 2>/dev/null; then "
         "${KORCTL_E:-command} eval \"$KORCTL_C\"; else (eval \"$KORCTL_C\"); fi; " +
         end + "; unset KORCTL_C KORCTL_E" + after + "\n";
}

int markerStatusValue(const char* digits, size_t count) {
  // atoi is strtol cast to int: the value saturates at LONG_MAX, then keeps its low 32 bits.
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    unsigned d = static_cast<unsigned>(digits[i] - '0');
    if (value > (static_cast<uint64_t>(LLONG_MAX) - d) / 10) {
      value = static_cast<uint64_t>(LLONG_MAX);
      break;
    }
    value = value * 10 + d;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

MarkerScanner::MarkerScanner(const std::string& token) : word("KORCTL_" + token) {}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// What follows one occurrence of the marker word.
enum class After { Undecided, Nothing, StartLine, EndLine };

// Looks at the bytes after the word ending at q. For a start line, lineEnd is set past its
// line end; for an end line, digitsFrom/digitsTo hold its status digits.
After classify(const std::string& text, size_t q, size_t& lineEnd, size_t& digitsFrom, size_t& digitsTo) {
  const size_t n = text.size();
  if (q >= n) return After::Undecided;
  if (text[q] == '\n') {
    lineEnd = q + 1;
    return After::StartLine;
  }
  if (text[q] == '\r') {
    if (q + 1 >= n) return After::Undecided;
    if (text[q + 1] != '\n') return After::Nothing;
    lineEnd = q + 2;
    return After::StartLine;
  }
  if (text[q] != ':') return After::Nothing;
  size_t r = q + 1;
  while (r < n && isDigit(text[r])) ++r;
  if (r >= n) return After::Undecided;
  if (r == q + 1) return After::Nothing;
  digitsFrom = q + 1;
  digitsTo = r;
  if (text[r] == '\n') return After::EndLine;
  if (text[r] != '\r') return After::Nothing;
  if (r + 1 >= n) return After::Undecided;
  return text[r + 1] == '\n' ? After::EndLine : After::Nothing;
}

}  // namespace

void MarkerScanner::scan(const std::string& text) {
  if (endFound) return;
  const size_t w = word.size();
  size_t p = resume;
  while ((p = text.find(word, p)) != std::string::npos) {
    size_t lineEnd = 0, digitsFrom = 0, digitsTo = 0;
    After after = classify(text, p + w, lineEnd, digitsFrom, digitsTo);
    if (after == After::Undecided) {
      // Nothing after an undecided occurrence can hold the word (only digits, "\r" or nothing
      // follow it), so the next scan starts right here.
      resume = p;
      return;
    }
    if (after == After::EndLine) {
      endFound = true;
      endPos = p;
      exitCode = markerStatusValue(text.data() + digitsFrom, digitsTo - digitsFrom);
      return;
    }
    // The first start line is the shell's: a later one is the command's output.
    if (after == After::StartLine && outStart == 0) outStart = lineEnd;
    p += w;
  }
  // A word cut off by the end of the text starts in its last w - 1 bytes.
  size_t tail = text.size() >= w ? text.size() - w + 1 : 0;
  if (tail > resume) resume = tail;
}

MarkerResult extractMarkerOutput(const std::string& accumulated, const std::string& token) {
  MarkerScanner scanner(token);
  scanner.scan(accumulated);
  MarkerResult result;
  if (!scanner.endFound) return result;
  result.found = true;
  result.exitCode = scanner.exitCode;
  result.output = accumulated.substr(scanner.outStart, scanner.endPos - scanner.outStart);
  return result;
}

bool markerStarted(const std::string& accumulated, const std::string& token) {
  MarkerScanner scanner(token);
  scanner.scan(accumulated);
  return scanner.started();
}

}  // namespace kor
