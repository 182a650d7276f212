// korctl expect NAME PATTERN: waits for a regular expression (or a literal) in the output,
// then prints the output scanned.
#include <cstdio>

#include "base/StdoutWriter.h"
#include "ctl/CommandTable.h"
#include "client/Expect.h"
#include "ctl/Report.h"

namespace kor {

namespace {

using cxxopts::value;

// --timeout defaults to 30 seconds. The three ways to choose where scanning starts (--from-start,
// --cursor, --after-input) are all declared here, and execute refuses --after-input combined with
// either of the others.
void addOptions(cxxopts::Options& o) {
  o.add_options()("timeout", "Seconds before giving up", value<double>()->default_value("30"), "S")
      ("from-start", "Also scan retained scrollback, not just new output")
      ("exact", "Match PATTERN as a literal substring, not a regex")
      ("cursor", "Scan output from byte offset N (capture it before writing to avoid races)", value<long long>(), "N")
      ("after-input", "Scan output from where the session's most recent input went in (race-free after writeln)");
  o.add_options("positional")("NAME", "session", value<std::string>())
      ("PATTERN", "regex (or literal with --exact)", value<std::string>());
  parsePositional(o, {"NAME", "PATTERN"});
}

// Usage mistakes (a missing PATTERN, or conflicting start options) return status 2 before any
// session is contacted. Any end other than a match goes to reportExpect for its status. After a
// match, the scanned text goes to standard output and the next cursor to standard error, so
// standard output carries only the output.
int execute(const Invocation& call) {
  if (!call.args.count("PATTERN")) {
    std::fprintf(stderr, "korctl expect: missing PATTERN\n");
    return 2;
  }
  ExpectRequest request;
  request.pattern = call.args["PATTERN"].as<std::string>();
  request.fromStart = call.args.count("from-start") > 0;
  request.exact = call.args.count("exact") > 0;
  // -1 stands for "no --cursor given"; the test below relies on it, so --after-input with --cursor
  // 0 is refused because 0 >= 0.
  request.cursor = givenOr(call.args, "cursor", -1LL);
  request.afterInput = call.args.count("after-input") > 0;
  if (request.afterInput && (request.cursor >= 0 || request.fromStart)) {
    std::fprintf(stderr, "korctl expect: --after-input chooses where to start; it does not go with --cursor or "
                         "--from-start\n");
    return 2;
  }
  request.timeoutSeconds = call.args["timeout"].as<double>();
  SocketSession session = SocketSession::named(call.name);
  const ExpectResult result = expectPattern(session, request);
  if (result.end != ExpectEnd::kMatched) return reportExpect(result);
  const std::string& text = result.text;
  bool ok = writeStdout(text);
  // A line feed is added only when the text lacks a final one: "ok\n" prints unchanged, "ok" and
  // "" gain one.
  if (ok && (text.empty() || text.back() != '\n')) ok = writeStdout("\n", 1);
  // If standard output fails, status is 1 and next-cursor is not printed.
  if (!ok) return 1;
  std::fprintf(stderr, "next-cursor: %lld\n", result.cursor);
  return 0;
}

}  // namespace

extern const CommandEntry kExpectCommand = {
    "expect",
    "Wait for a pattern to appear in the output.",
    "wait for a pattern in the output",
    "NAME PATTERN [OPTION...]",
    Arguments::kSession,
    addOptions,
    execute,
};

}  // namespace kor
