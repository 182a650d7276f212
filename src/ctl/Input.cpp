/*
 * Reads what a command types into a session and passes it on: all of standard input (readStdin,
 * with bytesFromStdin and textFromStdin turning a read error into a reported false) or a hidden
 * line from the terminal (typedSecret), sent through sendInput. It also reports key names that are
 * not known.
 */
#include "ctl/Input.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "ctl/Report.h"
#include "text/KeyNames.h"

namespace kor {

namespace {

// A terminal is there when /dev/tty opens (closed again at once; O_NOCTTY keeps the open from
// making it the controlling terminal), or else when standard input is one.
bool haveTerminal() {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  return isatty(0) == 1;
}

}  // namespace

bool typedSecret(std::string& line) {
  // Without a terminal getpass has nothing to read a hidden line from (some C libraries then
  // hand back an empty line as if one had been typed): refuse instead of sending it.
  char* typed = haveTerminal() ? getpass("input (hidden): ") : nullptr;
  if (!typed) {
    std::fputs("korctl writeln: no terminal to read the hidden line from; nothing sent\n", stderr);
    return false;
  }
  line = typed;
  // Wipes the secret from getpass's buffer once it is copied into line, so it does not linger
  // there.
  std::memset(typed, 0, std::strlen(typed));
  return true;
}

int sendInput(SessionClient& session, const std::string& bytes, bool hidden) {
  return exitStatus(session.input(bytes, hidden), nullptr);
}

bool bytesFromStdin(const char* command, std::string& bytes) {
  try {
    bytes = readStdin();
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "korctl %s: cannot read standard input: %s\n", command, e.what());
    return false;
  }
  return true;
}

bool textFromStdin(const char* command, std::string& text) {
  if (!bytesFromStdin(command, text)) return false;
  // Only one final line feed goes: "a\n\n" becomes "a\n", and "" stays "".
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return true;
}

void reportUnknownKey(const std::string& key) {
  std::fprintf(stderr, "korctl: unknown key '%s'\n", key.c_str());
  const std::string suggestion = keySuggestion(key);
  if (suggestion.empty())
    std::fputs(keyNamesHelp().c_str(), stderr);
  else
    std::fprintf(stderr, "korctl: %s\n", suggestion.c_str());
}

std::string readStdin() {
  std::string all;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(0, buffer, sizeof buffer);
    if (n > 0) {
      all.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return all;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd input{0, POLLIN, 0};
      poll(&input, 1, -1);
    } else if (errno != EINTR) {
      throw std::runtime_error(std::strerror(errno));
    }
  }
}

}  // namespace kor
