// korctl web: serves the sessions to a browser, to watch them live and take them over, on the
// loopback address unless told otherwise.
#include <cstdio>

#include "ctl/CommandTable.h"
#include "web/WebApi.h"
#include "web/WebServer.h"

namespace kor {

namespace {

using cxxopts::value;

void addOptions(cxxopts::Options& o) {
  // --address has no default_value, so options.address is assigned only when the option is given.
  o.add_options()("address", "Listen on this IP address (default 127.0.0.1, this machine only)", value<std::string>(), "IP")
      ("port", "Listen on this port (0: any free one)", value<int>()->default_value("8420"), "N")
      ("allow-host", "Also answer requests addressed to this host name (repeatable)", value<std::vector<std::string>>(), "NAME");
}

std::string helpTail() {
  return "\n"
         "  korctl web prints the address to open, with a secret token: the first visit\n"
         "  keeps it in a cookie of the page's own. The page lists the sessions and shows\n"
         "  any of them live, read-only, each viewer at its own size; \"Take over\" gives\n"
         "  one viewer the keyboard (the others see who has it) and the session follows\n"
         "  that viewer's size. Ctrl-C ends the server.\n"
         "\n"
         "  The server speaks plain HTTP. On another address than this machine's loopback,\n"
         "  anyone on the way can read it: keep it on 127.0.0.1 and reach it through an\n"
         "  ssh port forward (ssh -L 8420:127.0.0.1:8420 HOST, then open the printed\n"
         "  address here), or put a TLS proxy in front of it. Requests must be addressed\n"
         "  to this machine's loopback names, the listening address or an --allow-host\n"
         "  name, and come from the page itself: other sites cannot use it.\n"
         "\n"
         "  Agent hosts that connect rather than start a child reach the tools of\n"
         "  `korctl mcp` at /mcp of the same server (MCP's Streamable HTTP), with the\n"
         "  token as a bearer token (Authorization: Bearer TOKEN); each MCP session is a\n"
         "  `korctl mcp` of its own.\n";
}

int execute(const Invocation& call) {
  web::WebOptions options;
  options.argv0 = call.argv[0];
  if (call.args.count("address")) options.address = call.args["address"].as<std::string>();
  const int port = call.args["port"].as<int>();
  // Checked before the narrowing cast, so 70000 is refused rather than wrapping to 4464.
  if (port < 0 || port > 65535) {
    std::fprintf(stderr, "korctl web: --port wants a number from 0 to 65535\n");
    return 2;
  }
  options.port = static_cast<unsigned short>(port);
  if (call.args.count("allow-host")) options.allowHosts = call.args["allow-host"].as<std::vector<std::string>>();
  std::string why;
  // ownSessions fills why when it fails, and the server is never started.
  if (!web::ownSessions(why)) {
    std::fprintf(stderr, "korctl web: %s\n", why.c_str());
    return 1;
  }
  // serve's return value is the exit status, and the callback is how it hands over the address it
  // listens on.
  return web::serve(options, [](const std::string& url) {
    // Flushed so that the address appears at once even when standard output is a pipe, because the
    // server keeps running after this.
    std::fprintf(stdout, "%s\n", url.c_str());
    std::fflush(stdout);
    // The MCP hint cuts the url at "/?", so a url of the form BASE/?QUERY prints BASE/mcp without
    // the token. A url with no "/?" is kept whole, since find returns npos.
    std::fprintf(stderr,
                 "korctl web: open the address above in a browser (Ctrl-C ends the server); agents reach MCP at "
                 "%s/mcp with the token as a bearer token\n",
                 url.substr(0, url.find("/?")).c_str());
  });
}

}  // namespace

// kNoSession: web takes no session name and serves every session that ownSessions allowed.
extern const CommandEntry kWebCommand = {
    "web",
    "Serve the sessions to a browser: watch them live and take them over.",
    "watch and take over sessions in a browser",
    "[--address IP] [--port N] [--allow-host NAME...]",
    Arguments::kNoSession,
    addOptions,
    execute,
    helpTail,
};

}  // namespace kor
