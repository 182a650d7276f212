// What the POSIX family of shells shares (bash, zsh, the Korn shells, yash, dash, busybox sh,
// and fish where its syntax allows): the set-up line, the encoded form of a command, the marker
// and OSC frames, and typing a command as is.
#include <cctype>

#include "base/ShellQuote.h"
#include "shells/ShellRow.h"

namespace kor {

namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool hasLongLine(const std::string& text) {
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    if ((end == std::string::npos ? text.size() : end) - start > kMaxTypedLine) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// cmd as the body of an unquoted here-document, no physical line longer than the limit.
std::string escapedBody(const std::string& cmd) {
  std::string body;
  size_t lineLength = 0;
  for (char c : cmd) {
    if (c == '\n') {
      body += '\n';
      lineLength = 0;
      continue;
    }
    const bool escaped = c == '\\' || c == '$' || c == '`';
    const size_t width = escaped ? 2 : 1;
    if (lineLength + width + 1 > kMaxTypedLine) {  // room for the continuation's backslash
      body += "\\\n";
      lineLength = 0;
    }
    if (escaped) body += '\\';
    body += c;
    lineLength += width;
  }
  return body;
}

std::string hexByte(unsigned char c) {
  static const char digits[] = "0123456789ABCDEF";
  return std::string{'%', digits[c >> 4], digits[c & 0xF]};
}

}  // namespace

std::string hereDocument(const std::string& cmd, const std::string& delimiter) {
  if (!hasLongLine(cmd)) return "<<'" + delimiter + "'\n" + cmd + "\n" + delimiter + "\n";
  return "<<" + delimiter + "\n" + escapedBody(cmd) + "\n" + delimiter + "\n";
}

std::string markerWord(const std::string& token) { return "KORCTL_" + token; }

bool holdsTerminalControls(const std::string& cmd) {
  for (char c : cmd)
    if (c != '\n' && c != '\t' && isControl(static_cast<unsigned char>(c))) return true;
  return false;
}

bool typesAsIs(const std::string& cmd, bool pasted) {
  if (cmd.find_first_not_of(" \t\n\r") == std::string::npos) return false;
  for (char c : cmd) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\n' ? !pasted : c == '\t' ? !pasted : isControl(u)) return false;
  }
  return !hasLongLine(cmd);
}

std::string typedAsIs(const std::string& cmd, bool pasted, const std::string& acceptKey) {
  return (pasted ? "\x1b[200~" + cmd + "\x1b[201~" : cmd) + acceptKey;
}

std::string posixEncoded(const std::string& cmd) {
  // printf's %b reads \\ and \0NNN; control bytes, quotes and '%' go as octal escapes, so the
  // line holds nothing a terminal or line editor acts on, and the single quotes hold it all.
  // Bytes past ASCII stay as they are (text a line editor takes; yash keeps only valid UTF-8).
  std::string word;
  for (char c : cmd) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\') {
      word += "\\\\";
    } else if (c == '\'' || isControl(u) || c == '%') {
      static const char digits[] = "01234567";
      word += "\\0";
      word += digits[u >> 6];
      word += digits[(u >> 3) & 7];
      word += digits[u & 7];
    } else {
      word += c;
    }
  }
  return " eval \"$(printf '%b' '" + word + "')\"";
}

std::string evalWord(const std::string& cmd, PasteWord style) {
  std::string word;
  if (style == PasteWord::kFishUnescape) {
    // Inside fish's double quotes only '"', '$' and '\' are special; '\'' is encoded too, since
    // the paste handles each one on its own, every control byte, so the paste is one line, and
    // every byte past ASCII, which the decoder takes only encoded.
    for (char c : cmd) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u < 0x20 || u >= 0x7f || c == '"' || c == '$' || c == '\\' || c == '\'' || c == '%') word += hexByte(u);
      else word += c;
    }
    return "(string unescape --style=url -- \"" + word + "\" | string collect)";
  }
  word = "'";
  for (char c : cmd) {
    if (c == '\'') word += "'\"'\"'";
    else if (c == '\\') word += "'\"\\\\\"'";
    else word += c;
  }
  return word + "'";
}

std::string posixMarkerFrame(const std::string& cmd, const std::string& token, bool pasted,
                             const std::string& statusRef, const std::string& before, const std::string& after,
                             PasteWord pasteWord) {
  // The shell puts the word together from two pieces: the frame's text never holds it, so
  // neither does its echo, the shell's history or anything that shows them again later. A typed
  // frame joins them with an expansion that is always empty: ksh93's line editor garbles the
  // multibyte text of the lines that follow a typed line with quotes in it.
  const std::string word = (pasted ? "KORCTL_\"\"" : "KORCTL_${KORCTL_Z+}") + token;
  const std::string end = "echo " + word + ":" + statusRef;
  // One line, so a prompt shown before each line (bash's PS0) shows once, before the start line.
  // fish trims the blanks that begin a paste into an empty line, so the space that keeps the
  // frame out of its history goes ahead of the paste.
  if (pasted)
    return std::string(pasteWord == PasteWord::kFishUnescape ? " " : "") + "\x1b[200~" + before + " echo " + word +
           "; eval " + evalWord(cmd, pasteWord) + "; " + end + after + "\x1b[201~\r";
  return before + " echo " + word + "; KORCTL_C=$(cat " + hereDocument(cmd, "KORCTL_BODY_" + token) +
         "); KORCTL_E=${ZSH_VERSION+builtin}; if (eval \"KORCTL_check() {\n$KORCTL_C\n}\") 2>/dev/null; then "
         "${KORCTL_E:-command} eval \"$KORCTL_C\"; else (eval \"$KORCTL_C\"); fi; " +
         end + "; unset KORCTL_C KORCTL_E" + after + "\n";
}

std::string posixOscFrame(const std::string& cmd, const std::string& token, bool pasted, PasteWord pasteWord) {
  if (pasted)
    return std::string(pasteWord == PasteWord::kFishUnescape ? " " : "") + "\x1b[200~ eval " +
           evalWord(cmd, pasteWord) + "\x1b[201~\r";
  return " eval \"$(cat " + hereDocument(cmd, "KORCTL_BODY_" + token) + ")\"\n";
}

// The history-expansion switch stands on a line of its own: where `set` has no such option
// (dash, mksh) its error would otherwise abandon the whole line, and with it the export and the
// KORCTL_EC echo that detection looks for. Each line starts with a space, which keeps it out of
// the history of shells that allow it (bash's ignorespace, zsh's HIST_IGNORE_SPACE).
//
// The status echo must work on every shell of the family, also where an unset parameter is an
// error (set -u, yash's shipped set-up), or the shell never shows that it has finished the line.
// The quotes read differently: a POSIX shell takes '\' as a backslash, runs its part (${status-}
// cannot fail) and takes the rest as one quoted word; fish reads \' inside single quotes as a
// quote, takes the first part as one word and runs its own part ($status, its exit status).
//
// Before its echo, each part runs the hooks its shell finds in the environment (kor puts them
// there, see hooksEnvironment; a remote shell has none) and removes them from there: the line
// stays short enough for every line editor (busybox's takes 1024 bytes).
static std::string familySetupLine(const SetupRequest& request) {
  std::string posixPart, fishPart, posixUnset, fishUnset;
  for (const ShellRow* row : shellRows()) {
    if (row->hooks.empty() || row->setup == ShellRow::Setup::kOwnLine) continue;
    (row->setup == ShellRow::Setup::kFishPart ? fishPart : posixPart) += row->setupClause + "; ";
    posixUnset += " " + hooksVariable(*row);
    fishUnset += "set -e " + hooksVariable(*row) + "; ";
  }
  std::string line = " set +o histexpand 2>/dev/null\n export KORCTL_SESSION='" + quoteForSingleQuotes(request.name) + "'";
  if (!request.userCommand.empty()) line += "; " + request.userCommand;
  return line + "; true '\\'; " + posixPart + "unset" + posixUnset + "; echo \"KORCTL_EC=${status-}\"; true '; " +
         fishPart + fishUnset + "echo \"KORCTL_EC=$status\"; true \\'";
}

std::string setupLineFor(const ShellRow& row, const SetupRequest& request) {
  if (row.setup == ShellRow::Setup::kOwnLine) return row.setupLine(request);
  return familySetupLine(request);
}

std::string hooksVariable(const ShellRow& row) {
  std::string name = "KORCTL_SETUP_";
  for (char c : row.name) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::vector<std::string> hooksEnvironment(const ShellRow& row) {
  if (row.hooks.empty()) return {};
  return {hooksVariable(row) + "=" + row.hooks};
}

ShellRow posixShellRow(const std::string& name, const std::vector<std::string>& programs) {
  ShellRow row;
  row.name = name;
  row.programs = programs;
  row.encoded = posixEncoded;
  row.markerFrame = [](const std::string& cmd, const std::string& token, bool pasted, const std::string& statusRef) {
    return posixMarkerFrame(cmd, token, pasted, statusRef, "", "");
  };
  row.oscFrame = [](const std::string& cmd, const std::string& token, bool pasted) {
    return posixOscFrame(cmd, token, pasted);
  };
  return row;
}

}  // namespace kor
