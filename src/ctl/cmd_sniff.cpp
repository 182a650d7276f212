// korctl sniff NAME: the daemon's record of the bytes exchanged (input sent, output received),
// once or following.
#include <unistd.h>

#include <cstdio>

#include "client/Session.h"
#include "base/StdoutWriter.h"
#include "ctl/CommandTable.h"
#include "ctl/Report.h"
#include "text/ExchangeText.h"

namespace kor {

namespace {

using cxxopts::value;

void addOptions(cxxopts::Options& o) {
  o.add_options()("cursor", kCursorOptionHelp, value<long long>())
      ("tail", "Start at the current head (only show new records)")
      ("follow", "Keep streaming the exchange until interrupted (Ctrl-C)");
  o.add_options("positional")("NAME", "session", value<std::string>());
  parsePositional(o, {"NAME"});
}

// A waiting read of follow mode waits this long at most before it asks again.
constexpr uint32_t kFollowWaitMs = 10000;

int sniffExchange(SessionClient& session, bool follow, long long cursor, bool tail) {
  ExchangeReply reply;
  if (tail) {
    // The daemon answers cursor -1 with its oldest records; only where they end matters here.
    if (Error error = session.tap(-1, 0, reply); !error.ok()) return exitStatus(error, "sniff");
    cursor = reply.nextCursor;
  }
  bool printedAny = false;
  for (;;) {
    if (Error error = session.tap(cursor, follow ? kFollowWaitMs : 0, reply); !error.ok())
      return exitStatus(error, "sniff");
    if (reply.gap && !printedAny) {
      std::fputs("korctl: warning: sniff cursor fell behind; gap skipped\n", stderr);
    }
    std::string lines;
    for (const ExchangeRecord& record : reply.records) lines += formatExchangeRecord(record);
    if (!reply.records.empty()) {
      printedAny = true;
      if (!writeStdout(lines)) return 1;
    }
    cursor = reply.nextCursor;
    if (!follow) break;
    if (reply.ended) {  // an ended session records nothing more
      std::fputs("[session ended]\n", stderr);
      break;
    }
    if (!session.waitsInDaemon()) usleep(150000);
  }
  std::fprintf(stderr, "next-cursor: %lld\n", cursor);
  return 0;
}

int execute(const Invocation& call) {
  SocketSession session = SocketSession::named(call.name);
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
