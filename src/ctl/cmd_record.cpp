// korctl record NAME [FILE]: the session as an asciicast v2 recording (asciinema plays it),
// from a cursor up to now, or following it until it ends or the command is stopped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "base/Cancellation.h"
#include "base/FdIo.h"
#include "base/StdoutWriter.h"
#include "client/Recording.h"
#include "ctl/CommandTable.h"
#include "ctl/Report.h"

namespace kor {

namespace {

using cxxopts::value;

void addOptions(cxxopts::Options& o) {
  o.add_options()("cursor", kCursorOptionHelp, value<long long>(), "N")
      ("follow", "Keep recording until the session ends or the command is stopped (Ctrl-C)")
      ("input", "Record input too, each client that typed it named by a marker (secrets as [hidden input])")
      ("title", "The recording's title (default: the terminal's title, else the session's name)",
       value<std::string>(), "TEXT")
      ("overwrite", "Replace FILE when it exists");
  o.add_options("positional")("NAME", "session", value<std::string>())(
      "FILE", "where the recording goes (default, and -: standard output)", value<std::string>());
  parsePositional(o, {"NAME", "FILE"});
}

std::string helpTail() {
  return "  FILE is written as an asciicast v2 recording (`asciinema play FILE`,\n"
         "  `asciinema cat FILE` prints the output as `korctl read` does). A file\n"
         "  that exists is kept unless --overwrite; a new one is readable by its\n"
         "  owner only. The cursor where the recording ends is printed on standard\n"
         "  error (next-cursor: N), to go on from later.\n";
}

// The file, opened when the recording's first line is ready, so that a session that cannot be
// reached leaves no file behind.
struct Destination {
  std::string path;  // "" for standard output
  bool overwrite = false;
  int fd = -1;
};

bool writeLines(Destination& destination, const std::string& lines) {
  if (destination.path.empty()) return writeStdout(lines);
  if (destination.fd < 0) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (destination.overwrite ? O_TRUNC : O_EXCL);
    destination.fd = open(destination.path.c_str(), flags, 0600);
    if (destination.fd < 0) {
      reportLine("record", "cannot write " + destination.path + ": " + std::strerror(errno));
      return false;
    }
  }
  if (writeFully(destination.fd, lines.data(), lines.size())) return true;
  reportLine("record", "cannot write " + destination.path + ": " + std::strerror(errno));
  return false;
}

int execute(const Invocation& call) {
  Destination destination;
  if (call.args.count("FILE") && call.args["FILE"].as<std::string>() != "-")
    destination.path = call.args["FILE"].as<std::string>();
  destination.overwrite = call.args.count("overwrite") > 0;
  struct stat st;
  if (!destination.path.empty() && !destination.overwrite && stat(destination.path.c_str(), &st) == 0) {
    reportLine("record", destination.path + " exists (--overwrite replaces it)");
    return 1;
  }
  RecordOptions options;
  options.cursor = givenOr(call.args, "cursor", -1LL);
  options.follow = call.args.count("follow") > 0;
  options.input = call.args.count("input") > 0;
  options.title = givenOr(call.args, "title", std::string());
  // Ctrl-C or SIGTERM ends the recording where it is, as a whole one.
  static CancelToken stopped;
  cancelOnSignal(SIGINT, stopped);
  cancelOnSignal(SIGTERM, stopped);
  SocketSession session = SocketSession::named(call.name);
  if (options.follow) session.waitForAnswersUnbounded();  // a stopped daemon is waited for
  const RecordEnd end = recordSession(
      session, options, [&destination](const std::string& lines) { return writeLines(destination, lines); },
      [](const std::string& warning) { reportLine("record", "warning: " + warning); }, &stopped);
  if (destination.fd >= 0) close(destination.fd);
  if (!end.error.ok()) return exitStatus(end.error, "record");
  if (end.ended) std::fputs("[session ended]\n", stderr);
  std::fprintf(stderr, "next-cursor: %lld\n", end.cursor);
  // Stopping is how a followed recording ends; otherwise the signal's status tells it was cut short.
  if (stopped.requested() && !options.follow) return 128 + stopped.reason();
  return 0;
}

}  // namespace

extern const CommandEntry kRecordCommand = {
    "record",
    "Write the session's output as an asciicast v2 recording (asciinema plays it).",
    "write a recording of the session (asciicast v2)",
    "NAME [FILE] [OPTION...]",
    Arguments::kSession,
    addOptions,
    execute,
    helpTail,
};

}  // namespace kor
