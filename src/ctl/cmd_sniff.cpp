// korctl sniff NAME: the daemon's record of the bytes exchanged (input sent, output received),
// once or following.
#include <cstdio>

#include "base/StdoutWriter.h"
#include "client/Waits.h"
#include "ctl/CommandTable.h"
#include "ctl/Report.h"
#include "text/ExchangeText.h"

namespace kor {

namespace {

using cxxopts::value;

void addOptions(cxxopts::Options& o) {
  o.add_options()("cursor", kCursorOptionHelp, value<long long>(), "N")
      ("tail", "Start at the current head (only show new records)")
      ("follow", "Keep streaming the exchange until interrupted (Ctrl-C)");
  o.add_options("positional")("NAME", "session", value<std::string>());
  parsePositional(o, {"NAME"});
}

// With --tail, one tap at cursor -1 with no wait only fixes the start at where the daemon's
// records end now. Those records are dropped, so only later ones are shown.
int sniffExchange(SessionClient& session, bool follow, long long cursor, bool tail) {
  ExchangeReply reply;
  if (tail) {
    // The daemon answers cursor -1 with its oldest records; only where they end matters here.
    if (Error error = session.tap(-1, 0, reply); !error.ok()) return exitStatus(error, "sniff");
    cursor = reply.nextCursor;
  }
  bool printedAny = false, writeFailed = false;
  // Called once per reply. It warns of a gap only until something has been printed, writes nothing
  // for an empty reply, and remembers a failed write.
  auto print = [&](const ExchangeReply& got) {
    if (got.gap && !printedAny) std::fputs("korctl: warning: sniff cursor fell behind; gap skipped\n", stderr);
    std::string lines;
    for (const ExchangeRecord& record : got.records) lines += formatExchangeRecord(record);
    // The gap check comes before this, so a reply carrying no records but a gap still warns.
    if (got.records.empty()) return true;
    printedAny = true;
    writeFailed = !writeStdout(lines);
    return !writeFailed;
  };
  if (follow) {
    const FollowEnd end = followExchange(session, cursor, print);
    if (!end.error.ok()) return exitStatus(end.error, "sniff");
    // followExchange stops when print returns false, which is not an error, so the write failure
    // is checked separately and gives 1.
    if (writeFailed) return 1;
    if (end.ended) std::fputs("[session ended]\n", stderr);  // an ended session records nothing more
    cursor = end.cursor;
  } else {
    if (Error error = session.tap(cursor, 0, reply); !error.ok()) return exitStatus(error, "sniff");
    if (!print(reply)) return 1;
    cursor = reply.nextCursor;
  }
  // The cursor goes to standard error so that standard output carries only records. It can be
  // passed back as --cursor to go on from here.
  std::fprintf(stderr, "next-cursor: %lld\n", cursor);
  return 0;
}

int execute(const Invocation& call) {
  SocketSession session = SocketSession::named(call.name);
  // Only a follow waits without bound; a single tap fails at once if the daemon does not answer.
  if (call.args.count("follow")) session.waitForAnswersUnbounded();  // a stopped daemon is waited for
  return sniffExchange(session, call.args.count("follow") > 0, givenOr(call.args, "cursor", -1LL),
                       call.args.count("tail") > 0);
}

}  // namespace

extern const CommandEntry kSniffCommand = {
    "sniff",
    "Tap the byte exchange (sent input + received output).",
    "tap the byte exchange (sent + received)",
    "NAME [OPTION...]",
    Arguments::kSession,
    addOptions,
    execute,
};

}  // namespace kor
