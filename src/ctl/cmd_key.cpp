// korctl key NAME KEY...: types named keys (arrows, function keys, interrupt, eof, ^X, ...).
#include <cstdio>
#include <vector>

#include "ctl/CommandTable.h"
#include "ctl/Input.h"
#include "ctl/Report.h"
#include "text/KeyNames.h"

namespace kor {

namespace {

using cxxopts::value;

// KEYS collects every word after NAME.
void addOptions(cxxopts::Options& o) {
  o.add_options("positional")("NAME", "session", value<std::string>())
      ("KEYS", "keys to send", value<std::vector<std::string>>());
  parsePositional(o, {"NAME", "KEYS"});
}

// Usage mistakes return status 2. keySequence turns all the names into bytes before the session is
// contacted, so one unknown name means nothing is typed. pressKeys receives both the names and
// their bytes.
int execute(const Invocation& call) {
  const std::vector<std::string> keys = givenOr(call.args, "KEYS", std::vector<std::string>());
  if (keys.empty()) {
    std::fprintf(stderr, "korctl key: KEY required (try: korctl key %s eof)\n", call.name.c_str());
    return 2;
  }
  std::string payload, unknown;
  if (!keySequence(keys, payload, unknown)) {
    reportUnknownKey(unknown);
    return 2;
  }
  SocketSession session = SocketSession::named(call.name);
  return exitStatus(pressKeys(session, keys, payload), nullptr);
}

}  // namespace

// keyNamesHelp is added to the command's help.
extern const CommandEntry kKeyCommand = {
    "key",
    "Inject named keys (arrows, function keys, interrupt/eof, ...).",
    "inject named keys (arrows, interrupt, eof, ...)",
    "NAME KEY...",
    Arguments::kSession,
    addOptions,
    execute,
    keyNamesHelp,
};

}  // namespace kor
