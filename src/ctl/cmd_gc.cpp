// korctl gc [--idle [DUR]] [--force] [--dry-run]: removes dead session sockets and stale files,
// and with --idle ends idle sessions. It reads its own arguments: a word it does not know is
// an error (status 2) before anything is done; otherwise it exits 0.
#include "ctl/cmd_gc.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "base/Durations.h"
#include "base/StdoutWriter.h"
#include "ctl/CommandReporter.h"
#include "ctl/CommandTable.h"
#include "ctl/CommandWords.h"
#include "text/Numbers.h"

namespace kor {

// parseDurationText gives seconds, and wholePart's result is what is bounded and stored.
bool parseIdleDuration(const std::string& text, long long& limit) {
  double seconds = 0;
  if (!parseDurationText(text, seconds)) return false;
  const double whole = wholePart(seconds);
  // The bound is checked on the double before the cast, so a value beyond kMaxSeconds never
  // reaches the conversion to long long.
  if (whole > kMaxSeconds) return false;
  limit = static_cast<long long>(whole);
  return true;
}

namespace {

std::string badDuration(const std::string& text) {
  return "invalid duration '" + text + "' for --idle (a number, then d, h, m or s: 30m, 6h, 2d; at most " +
         std::to_string(static_cast<long long>(kMaxSeconds)) + " seconds)";
}

}  // namespace

// The help scan runs first, so `gc --bogus --help` shows the help rather than a problem. refuse
// keeps only the first problem, so the message names the earliest bad word, while parsing goes on
// to the end.
GcArguments parseGcArguments(const std::vector<std::string>& words) {
  GcArguments parsed;
  for (const std::string& word : words) {
    if (word == "--help" || word == "-h") {
      parsed.help = true;
      return parsed;
    }
  }
  GcOptions& options = parsed.options;
  auto refuse = [&parsed](const std::string& problem) {
    if (parsed.problem.empty()) parsed.problem = problem;
  };
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--idle") {
      options.idle = true;
      // The next word is taken as DUR only if it is empty or does not begin with '-'. So `--idle
      // 6h` reads 6h, while `--idle --force` keeps the default idleLimit and reads --force as an
      // option. ++i skips the consumed DUR, so refuse below quotes that word.
      if (i + 1 < words.size() && (words[i + 1].empty() || words[i + 1][0] != '-') &&
          !parseIdleDuration(words[++i], options.idleLimit))
        refuse(badDuration(words[i]));
    } else if (word.compare(0, 7, "--idle=") == 0) {
      options.idle = true;
      // Everything after '=' is DUR, even text beginning with '-', as in `--idle=-5m`.
      if (!parseIdleDuration(word.substr(7), options.idleLimit)) refuse(badDuration(word.substr(7)));
    } else if (word == "--force") {
      options.force = true;
    } else if (word == "--dry-run") {
      options.dryRun = true;
    } else if (word.size() > 1 && word[0] == '-') {
      // The dashes are stripped in the message: `--bogus` gives 'bogus', `-x` gives 'x'. A lone
      // "-" has size 1 and falls to the branch below.
      refuse("Option '" + word.substr(word.compare(0, 2, "--") == 0 ? 2 : 1) + "' does not exist");
    } else {
      // Any bare word is refused, since gc names no session.
      refuse("unexpected argument '" + word + "' (gc takes no NAME)");
    }
  }
  return parsed;
}

namespace {

const char* const kGcHelp =
    "korctl gc [--idle [DUR]] [--force] [--dry-run]\n"
    "  Remove dead session sockets (a daemon that has exited leaves a\n"
    "  stale socket), the files of sessions that ended longer ago than\n"
    "  DUR (their ended reason, framing and start lock), and stale control\n"
    "  files from the saved-session directory.  With --idle, also end live\n"
    "  sessions idle longer than DUR (default 8h; e.g. 30m, 6h, 2d): eof\n"
    "  first, then a forced stop if it doesn't exit within a few seconds.\n"
    "  --force skips the graceful eof and stops idle sessions outright.\n"
    "  --dry-run prints what would be stopped or removed and touches nothing.";

// The table serves only `korctl help gc`; `gc --help` prints kGcHelp.
void addOptions(cxxopts::Options& o) {
  // The implicit 8h matches the default stated in kGcHelp; this table only drives `korctl help
  // gc`.
  o.add_options()("idle", "Also end live sessions idle longer than DUR (e.g. 30m, 6h)",
                  cxxopts::value<std::string>()->implicit_value("8h"), "DUR")
      ("force", "Stop idle sessions outright, skipping the graceful eof")
      ("dry-run", "Print what would be stopped or removed; stop and remove nothing");
}

int execute(const Invocation& call) {
  const int argc = call.argc;
  // Words start after the program name and "gc"; std::min keeps the range valid if argc is below
  // 2.
  const GcArguments parsed = parseGcArguments(std::vector<std::string>(call.argv + std::min(argc, 2), call.argv + argc));
  // Printing the help returns 0, or 1 only if writing standard output fails.
  if (parsed.help) return writeStdout(std::string(kGcHelp) + "\n" + exitStatusHelp("gc")) ? 0 : 1;
  // A refused word stops here, before collectGarbage, so nothing is stopped or removed.
  if (!parsed.problem.empty()) {
    std::fprintf(stderr, "korctl gc: %s\n", parsed.problem.c_str());
    return 2;
  }
  CommandReporter reporter("gc");
  collectGarbage(parsed.options, reporter);
  // Status is 0 whatever collection found; what it did or failed to do goes through reporter.
  return 0;
}

}  // namespace

// Arguments::kRaw because gc reads its argv itself through parseGcArguments.
extern const CommandEntry kGcCommand = {
    "gc",
    "Remove dead session sockets (and, with --idle, end idle sessions).",
    "remove dead session sockets",
    "[--idle [DUR]] [--force] [--dry-run]",
    Arguments::kRaw,
    addOptions,
    execute,
};

}  // namespace kor
