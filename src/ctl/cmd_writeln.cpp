// korctl writeln NAME [TEXT] [--secret]: types a line into the session, or a hidden line (a
// password) read from the terminal or, for a program, from standard input, sent as hidden input
// the daemon does not record.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ctl/CommandTable.h"
#include "ctl/Input.h"
#include "ctl/Report.h"

namespace kor {

namespace {

using cxxopts::value;

void addOptions(cxxopts::Options& o) {
  o.add_options()("secret", "Read the line hidden via getpass (e.g. a password); from a pipe, the first line of "
                            "standard input")
      ("allow-echo", "With --secret: type it even though the session's terminal echoes input");
  o.add_options("positional")("NAME", "session", value<std::string>())
      ("TEXT", "text to send; - reads it from standard input", value<std::string>());
  parsePositional(o, {"NAME", "TEXT"});
}

void wipe(std::string& text) { std::fill(text.begin(), text.end(), '\0'); }

// The first line of standard input (a program's pipe), read a byte at a time so nothing after
// it is taken; false when input ends before any byte or cannot be read.
bool pipedSecret(std::string& line) {
  for (char c;;) {
    ssize_t n = read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      wipe(line);
      std::fprintf(stderr, "korctl writeln: cannot read the hidden line from standard input: %s; nothing sent\n",
                   std::strerror(errno));
      return false;
    }
    if (n == 0) break;
    if (c == '\n') return true;
    line += c;
    c = 0;
  }
  if (!line.empty()) return true;  // the last line of the input, without its line end
  std::fputs("korctl writeln: standard input ended before a line; nothing sent\n", stderr);
  return false;
}

int sendSecretLine(SessionClient& session) {
  std::string line;
  line.reserve(256);  // the bytes stay in one buffer, wiped below
  if (!(isatty(0) ? typedSecret(line) : pipedSecret(line))) return 1;
  line += '\n';
  int status = sendInput(session, line, true);
  wipe(line);
  return status;
}

// A secret typed where the terminal echoes input (a shell's prompt, a program that shows what is
// typed) would stand in the session's output: refused, before the line is even asked for.
bool secretWouldShow(SessionClient& session) {
  SessionStatus status;
  const Error error = session.status(status);
  if (!error.ok()) {
    exitStatus(error, "writeln");
    return true;
  }
  if (!terminalEchoes(status)) return false;
  reportLine("writeln", secretWouldEchoText(session.name(), status) + " (--allow-echo types it anyway)");
  return true;
}

int execute(const Invocation& call) {
  SocketSession session = SocketSession::named(call.name);
  if (call.args.count("allow-echo") && !call.args.count("secret")) {
    std::fputs("korctl writeln: --allow-echo goes with --secret\n", stderr);
    return 2;
  }
  if (call.args.count("secret")) {
    if (!call.args.count("allow-echo") && secretWouldShow(session)) return 1;
    return sendSecretLine(session);
  }
  std::string text = givenOr(call.args, "TEXT", std::string());
  if (text == "-" && !textFromStdin("writeln", text)) return 1;
  return sendInput(session, text + "\n", false);
}

}  // namespace

extern const CommandEntry kWritelnCommand = {
    "writeln",
    "Inject a line of input (or a hidden password).",
    "inject a line (or a hidden password)",
    "NAME [TEXT] [--secret]",
    Arguments::kSession,
    addOptions,
    execute,
};

}  // namespace kor
