#pragma once
// What the web server's parts share: the one Asio thread's state (the listener, the pages'
// thread pools, each watched session's hub of viewers) and the hand-over of an upgraded
// connection to a viewer. Private to src/web/: the viewers' side is ViewerHubs.cpp, the HTTP
// routing HttpRouting.cpp, the start and stop WebServer.cpp.
//
// Everything network runs on one Asio thread: the listener, every HTTP connection, every
// viewer's WebSocket. What blocks (an exchange with a daemon) runs elsewhere: each watched
// session's output on its feed's thread, keystrokes and sizes on one keyboard thread (so they
// reach their sessions in the order typed), listings on the pages' threads. Their results come
// back to the Asio thread by post.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "web/McpRelay.h"
#include "web/SessionFeed.h"
#include "web/Viewers.h"
#include "web/WebAssets.h"
#include "web/WebSafety.h"

namespace kor {
namespace web {
namespace server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
// Every socket, stream and timer runs on the one io_context's own executor, named as a concrete
// type: Asio's default, a polymorphic executor, instantiates its dispatch for every handler,
// which made the web server 500 KB of the program.
using Executor = net::io_context::executor_type;
using Socket = net::basic_stream_socket<tcp, Executor>;
using Acceptor = net::basic_socket_acceptor<tcp, Executor>;
using Stream = beast::basic_stream<tcp, Executor>;
using Timer = net::basic_waitable_timer<std::chrono::steady_clock, net::wait_traits<std::chrono::steady_clock>, Executor>;
using SignalSet = net::basic_signal_set<Executor>;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr size_t kMaxRequestBody = 16 * 1024 * 1024;
constexpr size_t kMaxPageMessage = 1024 * 1024;  // one WebSocket message from a page
// A request with a wrong token is answered after this pause, and such answers go out one at a
// time: guessing costs a second a try however many connections ask at once.
constexpr auto kRefusalPause = std::chrono::seconds(1);
constexpr size_t kMaxRefusalsWaiting = 64;
// Exchanges made for a page (input, a size, a listing) give up after this.
constexpr auto kExchangeTime = std::chrono::seconds(10);
// The largest terminal a page may ask for.
constexpr int kMaxRows = 500;
constexpr int kMaxCols = 1000;

inline std::string dumpJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

class ViewerConnection;

// One session's viewers and the feed that follows it.
struct Hub {
  long long serial = 0;  // tells the feed's late events for a hub that has gone from a new one's
  std::shared_ptr<SessionFeed> feed;
  std::unique_ptr<Viewers> viewers;
  std::map<int, std::weak_ptr<ViewerConnection>> connections;
  bool ended = false;
  std::string endedReason;
};

struct Server {
  net::io_context io{1};
  Acceptor acceptor{io};
  SignalSet signals{io, SIGINT, SIGTERM};
  int stopSignal = 0;
  std::string token;
  HostRule hostRule;
  unsigned short port = 0;
  Assets assets;
  net::thread_pool keyboard{1};
  net::thread_pool pages{2};
  std::map<std::string, Hub> hubs;
  long long nextHubSerial = 1;
  int nextViewer = 1;
  Clock::time_point nextRefusal = Clock::time_point::min();
  size_t refusalsWaiting = 0;
  std::unique_ptr<McpRelay> mcp;  // MCP over HTTP at /mcp

  // The viewers' side, on the Asio thread.
  int join(const std::string& session, const std::shared_ptr<ViewerConnection>& connection);
  void leave(const std::string& session, int viewer);
  void pageMessage(const std::string& session, int viewer, const std::string& text);
  void pageInput(const std::string& session, int viewer, std::string bytes);
  Hub* hubOf(const std::string& session, long long serial);
  void resizeSession(const std::string& session, int rows, int cols);
};

// Takes over an upgraded HTTP connection as a viewer of session.
void startViewer(Server& server, Stream&& stream, const std::string& session,
                 http::request<http::string_body> request);

// Accepts the next connection (and, from its handler, the one after).
void acceptNext(Server& server);

}  // namespace server
}  // namespace web
}  // namespace kor
