#pragma once
// `korctl web`: the sessions served to browsers over HTTP and WebSocket (Boost.Beast on one
// Asio thread), with the page's files, the live terminals and the sessions' listing.
#include <functional>
#include <string>
#include <vector>

namespace kor {
namespace web {

struct WebOptions {
  std::string address = "127.0.0.1";    // to listen on
  unsigned short port = 8420;            // 0: any free port
  std::vector<std::string> allowHosts;   // further host names the server answers to
  std::string argv0;                     // to find the page's files beside korctl
};

// The address to open, token included.
std::string pageUrl(const std::string& host, unsigned short port, const std::string& token);

// Serves until SIGINT or SIGTERM. ready is called with the address to open once the server
// listens; what goes wrong is written to standard error. Returns the exit status.
int serve(const WebOptions& options, const std::function<void(const std::string& url)>& ready);

}  // namespace web
}  // namespace kor
