// korctl web: starts the server on its address, prints the page's address with its token,
// and runs the one Asio thread until a signal stops it.
#include "web/WebServer.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "base/Signals.h"
#include "web/WebServerState.h"

namespace kor {
namespace web {

using namespace server;

namespace {

bool isWildcard(const net::ip::address& address) { return address.is_unspecified(); }

}  // namespace

std::string pageUrl(const std::string& host, unsigned short port, const std::string& token) {
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/?token=" + token;
}

int serve(const WebOptions& options, const std::function<void(const std::string& url)>& ready) {
  Server server;
  const std::string directory = assetDirectory(options.argv0);
  std::string why;
  if (directory.empty() || !loadAssets(directory, server.assets, why)) {
    std::fprintf(stderr, "korctl web: the page's files are not installed beside korctl%s%s\n",
                 why.empty() ? "" : ": ", why.c_str());
    return 1;
  }
  beast::error_code error;
  const std::string address = options.address == "localhost" ? "127.0.0.1" : options.address;
  const net::ip::address listenAddress = net::ip::make_address(address, error);
  if (error) {
    std::fprintf(stderr, "korctl web: --address wants an IP address, not '%s'\n", options.address.c_str());
    return 2;
  }
  const tcp::endpoint endpoint(listenAddress, options.port);
  server.acceptor.open(endpoint.protocol(), error);
  // Each step runs only when the one before succeeded, so the message reports the first failure.
  // reuse_address lets a restarted server bind a port that still has connections in TIME_WAIT.
  if (!error) server.acceptor.set_option(net::socket_base::reuse_address(true), error);
  if (!error) server.acceptor.bind(endpoint, error);
  if (!error) server.acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error) {
    std::fprintf(stderr, "korctl web: cannot listen on %s port %u: %s (--port chooses another, --port 0 any free one)\n",
                 address.c_str(), static_cast<unsigned>(options.port), error.message().c_str());
    return 1;
  }
  // Read back from the bound socket, so with --port 0 the URL and everything keyed by server.port
  // use the port the system chose.
  server.port = server.acceptor.local_endpoint().port();
  server.token = newToken();
  server.hostRule.listenAddress = address;
  server.hostRule.extraNames = options.allowHosts;
  std::string shownHost = address;
  // With a wildcard address the machine's host name is shown instead and added to the allowed
  // names, so requests whose Host carries that name pass. The zeroed buffer and size - 1 keep a
  // terminating zero even when the name is cut short; a failed call or empty name falls back to
  // "localhost".
  if (isWildcard(listenAddress)) {
    char name[256] = {0};
    shownHost = gethostname(name, sizeof name - 1) == 0 && name[0] ? name : "localhost";
    server.hostRule.extraNames.push_back(shownHost);
  }

  server.mcp = std::make_unique<McpRelay>(server.io, programPath(options.argv0));
  // With SIGPIPE ignored, writing to a browser that has gone fails with an error rather than
  // ending the process.
  setSignalAction(SIGPIPE, SIG_IGN);
  // The handler runs on the Asio thread; stopping io makes run() below return, and the signal is
  // kept for the exit status.
  server.signals.async_wait([&server](beast::error_code, int signal) {
    server.stopSignal = signal;
    server.io.stop();
  });
  acceptNext(server);
  // The listener is already open, so connections made as soon as the URL is shown wait in its
  // backlog until run() starts serving them.
  ready(pageUrl(shownHost, server.port, server.token));
  server.io.run();

  // The feeds stop before the pools they may post to.
  server.acceptor.close(error);
  server.mcp->endAll();
  for (auto& entry : server.hubs) entry.second.feed.reset();
  server.hubs.clear();
  server.keyboard.join();
  server.pages.join();
  // Stopped by a signal, the status is 128 plus its number, as shells report it: SIGINT (2) gives
  // 130, SIGTERM (15) gives 143.
  return server.stopSignal ? 128 + server.stopSignal : 0;
}

}  // namespace web
}  // namespace kor
