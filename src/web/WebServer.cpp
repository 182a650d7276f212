#include "web/WebServer.h"

#include <signal.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/Signals.h"
#include "client/Session.h"
#include "web/McpRelay.h"
#include "web/SessionFeed.h"
#include "web/Viewers.h"
#include "web/WebApi.h"
#include "web/WebAssets.h"
#include "web/WebSafety.h"

namespace kor {
namespace web {

namespace {

// Everything network runs on one Asio thread: the listener, every HTTP connection, every
// viewer's WebSocket. What blocks (an exchange with a daemon) runs elsewhere: each watched
// session's output on its feed's thread, keystrokes and sizes on one keyboard thread (so they
// reach their sessions in the order typed), listings on the pages' threads. Their results come
// back to the Asio thread by post.

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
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

std::string dumpJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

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
  tcp::acceptor acceptor{io};
  net::signal_set signals{io, SIGINT, SIGTERM};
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

// ---- a viewer's WebSocket

class ViewerConnection : public std::enable_shared_from_this<ViewerConnection> {
 public:
  ViewerConnection(Server& server, beast::tcp_stream&& stream, std::string session)
      : server_(server), ws_(std::move(stream)), session_(std::move(session)) {}

  void start(http::request<http::string_body> request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
      response.set(http::field::server, "korctl");
    }));
    ws_.read_message_max(kMaxPageMessage);
    request_ = std::move(request);
    ws_.async_accept(request_, beast::bind_front_handler(&ViewerConnection::accepted, shared_from_this()));
  }

  void send(const PageMessage& message) {
    if (closed_) return;
    queue_.push_back(message);
    if (queue_.size() == 1) writeNext();
  }

 private:
  void accepted(beast::error_code error) {
    if (error) return;
    viewer_ = server_.join(session_, shared_from_this());
    readNext();
  }

  void readNext() {
    ws_.async_read(buffer_, beast::bind_front_handler(&ViewerConnection::received, shared_from_this()));
  }

  void received(beast::error_code error, size_t) {
    if (error) return finish();
    std::string data = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    if (ws_.got_text()) {
      server_.pageMessage(session_, viewer_, data);
    } else {
      server_.pageInput(session_, viewer_, std::move(data));
    }
    readNext();
  }

  void writeNext() {
    const PageMessage& message = queue_.front();
    ws_.binary(message.binary);
    ws_.async_write(net::buffer(*message.bytes),
                    beast::bind_front_handler(&ViewerConnection::written, shared_from_this()));
  }

  void written(beast::error_code error, size_t) {
    if (error) {
      queue_.clear();
      return finish();
    }
    queue_.pop_front();
    if (!queue_.empty()) writeNext();
  }

  void finish() {
    if (closed_) return;
    closed_ = true;
    if (viewer_ > 0) server_.leave(session_, viewer_);
  }

  Server& server_;
  websocket::stream<beast::tcp_stream> ws_;
  std::string session_;
  http::request<http::string_body> request_;
  beast::flat_buffer buffer_;
  std::deque<PageMessage> queue_;
  int viewer_ = 0;
  bool closed_ = false;
};

Hub* Server::hubOf(const std::string& session, long long serial) {
  const auto found = hubs.find(session);
  return found == hubs.end() || found->second.serial != serial ? nullptr : &found->second;
}

int Server::join(const std::string& session, const std::shared_ptr<ViewerConnection>& connection) {
  const int viewer = nextViewer++;
  Hub& hub = hubs[session];
  const bool fresh = !hub.viewers;
  if (fresh) {
    hub.serial = nextHubSerial++;
    hub.viewers = std::make_unique<Viewers>([this, session](int id, const PageMessage& message) {
      const auto hub = hubs.find(session);
      if (hub == hubs.end()) return;
      const auto found = hub->second.connections.find(id);
      if (found == hub->second.connections.end()) return;
      if (auto live = found->second.lock()) live->send(message);
    });
  }
  hub.connections[viewer] = connection;
  connection->send(PageMessage{false, std::make_shared<const std::string>(
                                          dumpJson(Json{{"t", "hello"}, {"viewer", viewer}, {"session", session}}))});
  hub.viewers->add(viewer);
  if (hub.ended) {
    connection->send(PageMessage{false, std::make_shared<const std::string>(
                                            dumpJson(Json{{"t", "ended"}, {"reason", hub.endedReason}}))});
  }
  if (!fresh) {
    hub.feed->askRedraw();
    return viewer;
  }
  // The feed's events come on its thread; they are handled here, for this hub only.
  const long long serial = hub.serial;
  FeedEvents events;
  events.output = [this, session, serial](long long start, std::shared_ptr<const std::string> bytes) {
    net::post(io, [this, session, serial, start, bytes] {
      if (Hub* hub = hubOf(session, serial))
        if (hub->viewers->output(start, bytes)) hub->feed->askRedraw();
    });
  };
  events.screen = [this, session, serial](const ScreenImage& screen, const SessionStatus& status, bool resized) {
    net::post(io, [this, session, serial, screen, status, resized] {
      if (Hub* hub = hubOf(session, serial)) hub->viewers->redraw(screen, status, resized);
    });
  };
  events.ended = [this, session, serial](const std::string& reason) {
    net::post(io, [this, session, serial, reason] {
      Hub* hub = hubOf(session, serial);
      if (!hub || hub->ended) return;
      hub->ended = true;
      hub->endedReason = reason;
      hub->viewers->ended(reason);
    });
  };
  hub.feed = std::make_shared<SessionFeed>(pageEndpoint(session), std::move(events));
  return viewer;
}

void Server::leave(const std::string& session, int viewer) {
  const auto found = hubs.find(session);
  if (found == hubs.end()) return;
  Hub& hub = found->second;
  hub.connections.erase(viewer);
  hub.viewers->remove(viewer);
  if (!hub.viewers->empty()) return;
  // The last viewer has gone: the feed stops, off this thread (its thread may be in an exchange).
  net::post(pages, [feed = std::move(hub.feed)]() mutable { feed.reset(); });
  hubs.erase(found);
}

void Server::resizeSession(const std::string& session, int rows, int cols) {
  if (rows < 1 || cols < 1 || rows > kMaxRows || cols > kMaxCols) return;
  net::post(keyboard, [this, session, rows, cols] {
    SocketSession target(pageEndpoint(session));
    ExchangesWithin limit(kExchangeTime);
    TerminalDimensions took;
    target.resize(TerminalDimensions{rows, cols, 0, 0}, took);  // the feed sees the new size and redraws
  });
}

void Server::pageMessage(const std::string& session, int viewer, const std::string& text) {
  const auto found = hubs.find(session);
  if (found == hubs.end()) return;
  Hub& hub = found->second;
  const Json message = Json::parse(text, nullptr, false);
  if (!message.is_object() || !message.contains("t") || !message["t"].is_string()) return;
  const std::string type = message["t"].get<std::string>();
  const int rows = message.value("rows", 0);
  const int cols = message.value("cols", 0);
  if (type == "ack") {
    const long long bytes = message.value("bytes", 0LL);
    if (hub.viewers->ack(viewer, bytes)) hub.feed->askRedraw();
  } else if (type == "take" && !hub.ended) {
    hub.viewers->take(viewer);
    resizeSession(session, rows, cols);
  } else if (type == "release") {
    hub.viewers->release(viewer);
  } else if (type == "size" && hub.viewers->holds(viewer)) {
    resizeSession(session, rows, cols);
  }
}

void Server::pageInput(const std::string& session, int viewer, std::string bytes) {
  const auto found = hubs.find(session);
  if (found == hubs.end() || bytes.empty()) return;
  Hub& hub = found->second;
  if (!hub.viewers->holds(viewer) || hub.ended) return;  // only who has taken it over types
  const long long serial = hub.serial;
  net::post(keyboard, [this, session, serial, bytes = std::move(bytes)] {
    SocketSession target(pageEndpoint(session));
    ExchangesWithin limit(kExchangeTime);
    const Error error = target.input(bytes);
    if (error.ok()) return;
    net::post(io, [this, session, serial, text = error.text] {
      if (Hub* hub = hubOf(session, serial)) hub->viewers->notice("the keys did not reach the session: " + text);
    });
  });
}

// ---- HTTP

void commonHeaders(http::response<http::string_body>& response, const std::string& nonce) {
  response.set(http::field::server, "korctl");
  response.set("Content-Security-Policy", contentSecurityPolicy(nonce));
  response.set("X-Content-Type-Options", "nosniff");
  response.set("X-Frame-Options", "DENY");
  response.set("Referrer-Policy", "no-referrer");
  response.set("Cross-Origin-Opener-Policy", "same-origin");
  response.set("Cross-Origin-Resource-Policy", "same-origin");
  response.set(http::field::cache_control, "no-store");
}

class HttpConnection : public std::enable_shared_from_this<HttpConnection>, public McpExchange {
 public:
  HttpConnection(Server& server, tcp::socket&& socket) : server_(server), stream_(std::move(socket)) {}

  void start() { readNext(); }

  // An MCP request's answer, whole or as an event stream.
  void answer(int status, const std::string& contentType, const std::string& body, const HeaderList& headers) override {
    auto response = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), request_.version());
    commonHeaders(*response, newToken().substr(0, 32));
    for (const auto& header : headers) response->set(header.first, header.second);
    if (!body.empty()) {
      response->set(http::field::content_type, contentType);
      response->body() = body;
    }
    response->keep_alive(request_.keep_alive());
    response->prepare_payload();
    write(response);
  }

  void openStream(const HeaderList& headers) override {
    auto response = std::make_shared<http::response<http::empty_body>>(http::status::ok, request_.version());
    http::response<http::string_body> common;
    commonHeaders(common, newToken().substr(0, 32));
    for (const auto& field : common) response->set(field.name_string(), field.value());
    response->set(http::field::content_type, "text/event-stream");
    for (const auto& header : headers) response->set(header.first, header.second);
    response->keep_alive(request_.keep_alive());
    response->chunked(true);
    auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*response);
    streamKeepAlive_ = response->keep_alive();
    streamWriting_ = true;
    http::async_write_header(stream_, *serializer,
                             [self = shared_from_this(), response, serializer](beast::error_code error, size_t) {
                               self->streamWriting_ = false;
                               if (error) return self->streamFailed();
                               self->writeStream();
                             });
  }

  void streamMessage(const std::string& json) override {
    streamQueue_.push_back(std::make_shared<std::string>("event: message\ndata: " + json + "\n\n"));
    writeStream();
  }

  void closeStream() override {
    streamQueue_.push_back(nullptr);  // the last chunk
    writeStream();
  }

 private:
  void readNext() {
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    stream_.expires_after(std::chrono::seconds(60));
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpConnection::received, shared_from_this()));
  }

  void received(beast::error_code error, size_t) {
    if (error) return close();
    request_ = parser_->release();
    RequestFacts facts;
    facts.method = std::string(request_.method_string());
    facts.target = std::string(request_.target());
    facts.host = std::string(request_[http::field::host]);
    facts.origin = std::string(request_[http::field::origin]);
    facts.fetchSite = std::string(request_["Sec-Fetch-Site"]);
    facts.cookie = std::string(request_[http::field::cookie]);
    facts.authorization = std::string(request_[http::field::authorization]);
    facts.upgrade = websocket::is_upgrade(request_);
    const Verdict verdict = judge(facts, server_.hostRule, server_.token, server_.port);
    switch (verdict) {
      case Verdict::kWrongHost:
        return answer(http::status::bad_request, "text/plain", "korctl web: this server does not answer to that host name\n");
      case Verdict::kCrossSite:
        return answer(http::status::forbidden, "text/plain", "korctl web: cross-site request refused\n");
      case Verdict::kNoToken:
      case Verdict::kWrongToken:
        return refuse();
      case Verdict::kAllowAndSetCookie:
        return enter();
      case Verdict::kAllow:
        return route(facts);
    }
  }

  // A wrong or missing token: nothing but a refusal, after a pause that one guess after another
  // has to wait for in turn.
  void refuse() {
    if (server_.refusalsWaiting >= kMaxRefusalsWaiting) return close();
    ++server_.refusalsWaiting;
    const auto now = Clock::now();
    server_.nextRefusal = std::max(now, server_.nextRefusal) + kRefusalPause;
    timer_.emplace(server_.io);
    timer_->expires_at(server_.nextRefusal);
    timer_->async_wait([self = shared_from_this()](beast::error_code) {
      --self->server_.refusalsWaiting;
      self->keepAlive_ = false;
      self->answer(http::status::forbidden, "text/plain",
                   "korctl web: forbidden: open the address that korctl web printed\n");
    });
  }

  // The first visit, with the token in the address: the cookie keeps it from now on, and the
  // address the browser shows (and keeps in its history) loses it.
  void enter() {
    auto response = std::make_shared<http::response<http::string_body>>(http::status::see_other, request_.version());
    commonHeaders(*response, newToken().substr(0, 32));
    response->set(http::field::set_cookie,
                  cookieName(server_.port) + "=" + server_.token + "; HttpOnly; SameSite=Strict; Path=/");
    response->set(http::field::location, "/");
    response->keep_alive(request_.keep_alive());
    response->prepare_payload();
    write(response);
  }

  void route(const RequestFacts& facts) {
    const std::string path = targetPath(facts.target);
    if (facts.upgrade) {
      const std::string session = queryValue(facts.target, "session");
      if (path != "/ws" || !pageSessionName(session))
        return answer(http::status::not_found, "text/plain", "korctl web: no such session\n");
      stream_.expires_never();
      std::make_shared<ViewerConnection>(server_, std::move(stream_), session)->start(std::move(request_));
      return;
    }
    if (path == "/mcp") {
      McpRequest mcp;
      mcp.method = std::string(request_.method_string());
      mcp.sessionId = std::string(request_["Mcp-Session-Id"]);
      mcp.protocolVersion = std::string(request_["MCP-Protocol-Version"]);
      mcp.accept = std::string(request_[http::field::accept]);
      mcp.body = request_.body();
      server_.mcp->handle(mcp, shared_from_this());
      return;
    }
    if (request_.method() != http::verb::get && request_.method() != http::verb::head)
      return answer(http::status::method_not_allowed, "text/plain", "korctl web: method not allowed\n");
    if (path == "/api/sessions") {
      return offThread([] { return dumpJson(sessionsListing()) + "\n"; });
    }
    if (path == "/api/output") {
      const std::string session = queryValue(facts.target, "session");
      if (!pageSessionName(session)) return answer(http::status::not_found, "text/plain", "korctl web: no such session\n");
      return offThread([session] {
        std::string text;
        bool truncated = false;
        const Error error = outputText(session, text, truncated);
        if (!error.ok()) return dumpJson(Json{{"error", error.text}}) + "\n";
        return dumpJson(Json{{"text", text}, {"truncated", truncated}}) + "\n";
      });
    }
    const auto asset = server_.assets.find(path);
    if (asset == server_.assets.end()) return answer(http::status::not_found, "text/plain", "korctl web: not found\n");
    const std::string nonce = newToken().substr(0, 32);
    const std::string body = path == "/" ? pageWithNonce(asset->second.body, nonce) : asset->second.body;
    answer(http::status::ok, asset->second.contentType, body, nonce);
  }

  // A JSON answer made by exchanges with daemons, off the Asio thread.
  void offThread(std::function<std::string()> make) {
    net::post(server_.pages, [self = shared_from_this(), make = std::move(make)] {
      std::string body;
      {
        ExchangesWithin limit(kExchangeTime);
        body = make();
      }
      net::post(self->server_.io, [self, body = std::move(body)] {
        self->answer(http::status::ok, "application/json", body);
      });
    });
  }

  void answer(http::status status, const std::string& contentType, const std::string& body,
              const std::string& nonce = newToken().substr(0, 32)) {
    auto response = std::make_shared<http::response<http::string_body>>(status, request_.version());
    commonHeaders(*response, nonce);
    response->set(http::field::content_type, contentType);
    if (request_.method() != http::verb::head) response->body() = body;
    response->keep_alive(keepAlive_ && request_.keep_alive());
    response->prepare_payload();
    write(response);
  }

  void write(const std::shared_ptr<http::response<http::string_body>>& response) {
    http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code error, size_t) {
      if (error || !response->keep_alive()) return self->close();
      self->readNext();
    });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  void writeStream() {
    if (streamWriting_ || streamQueue_.empty() || streamFailed_) return;
    streamWriting_ = true;
    const std::shared_ptr<std::string> data = streamQueue_.front();
    streamQueue_.pop_front();
    auto done = [self = shared_from_this(), data, last = !data](beast::error_code error, size_t) {
      self->streamWriting_ = false;
      if (error) return self->streamFailed();
      if (!last) return self->writeStream();
      if (self->streamKeepAlive_) return self->readNext();
      self->close();
    };
    if (data) {
      net::async_write(stream_, http::make_chunk(net::buffer(*data)), std::move(done));
    } else {
      net::async_write(stream_, http::make_chunk_last(), std::move(done));
    }
  }

  void streamFailed() {
    streamFailed_ = true;
    streamQueue_.clear();
    close();
  }

  Server& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::request<http::string_body> request_;
  std::optional<net::steady_timer> timer_;
  bool keepAlive_ = true;
  std::deque<std::shared_ptr<std::string>> streamQueue_;  // null: the last chunk
  bool streamWriting_ = false;
  bool streamKeepAlive_ = false;
  bool streamFailed_ = false;
};

void acceptNext(Server& server) {
  server.acceptor.async_accept(net::make_strand(server.io), [&server](beast::error_code error, tcp::socket socket) {
    if (!error) std::make_shared<HttpConnection>(server, std::move(socket))->start();
    if (server.acceptor.is_open()) acceptNext(server);
  });
}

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
  if (!error) server.acceptor.set_option(net::socket_base::reuse_address(true), error);
  if (!error) server.acceptor.bind(endpoint, error);
  if (!error) server.acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error) {
    std::fprintf(stderr, "korctl web: cannot listen on %s port %u: %s (--port chooses another, --port 0 any free one)\n",
                 address.c_str(), static_cast<unsigned>(options.port), error.message().c_str());
    return 1;
  }
  server.port = server.acceptor.local_endpoint().port();
  server.token = newToken();
  server.hostRule.listenAddress = address;
  server.hostRule.extraNames = options.allowHosts;
  std::string shownHost = address;
  if (isWildcard(listenAddress)) {
    char name[256] = {0};
    shownHost = gethostname(name, sizeof name - 1) == 0 && name[0] ? name : "localhost";
    server.hostRule.extraNames.push_back(shownHost);
  }

  server.mcp = std::make_unique<McpRelay>(server.io, programPath(options.argv0));
  setSignalAction(SIGPIPE, SIG_IGN);
  server.signals.async_wait([&server](beast::error_code, int signal) {
    server.stopSignal = signal;
    server.io.stop();
  });
  acceptNext(server);
  ready(pageUrl(shownHost, server.port, server.token));
  server.io.run();

  // The feeds stop before the pools they may post to.
  server.acceptor.close(error);
  server.mcp->endAll();
  for (auto& entry : server.hubs) entry.second.feed.reset();
  server.hubs.clear();
  server.keyboard.join();
  server.pages.join();
  return server.stopSignal ? 128 + server.stopSignal : 0;
}

}  // namespace web
}  // namespace kor
