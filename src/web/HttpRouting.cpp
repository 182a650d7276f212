// The web server's HTTP side: every request is checked (host, origin, token) and routed to
// the page's files, its JSON answers, MCP over HTTP or a viewer's WebSocket.
#include <deque>
#include <optional>

#include "client/Session.h"
#include "web/WebApi.h"
#include "web/WebServerState.h"

namespace kor {
namespace web {
namespace server {

namespace {

// ---- HTTP

void commonHeaders(http::response<http::string_body>& response, const std::string& nonce) {
  // Every response carries these headers. The nonce goes into the Content-Security-Policy, and
  // each caller makes a fresh one.
  response.set(http::field::server, "korctl");
  response.set("Content-Security-Policy", contentSecurityPolicy(nonce));
  response.set("X-Content-Type-Options", "nosniff");
  response.set("X-Frame-Options", "DENY");
  response.set("Referrer-Policy", "no-referrer");
  response.set("Cross-Origin-Opener-Policy", "same-origin");
  response.set("Cross-Origin-Resource-Policy", "same-origin");
  response.set(http::field::cache_control, "no-store");
}

// Serves one accepted socket: requests are read one after another, and each is judged in received
// and answered before the next read. It is also the McpExchange for /mcp, whose answer is either a
// single response or a chunked event stream. Handlers capture shared_from_this, so the object
// lives as long as an operation is pending.
class HttpConnection : public std::enable_shared_from_this<HttpConnection>, public McpExchange {
 public:
  HttpConnection(Server& server, Socket&& socket) : server_(server), stream_(std::move(socket)) {}

  void start() { readNext(); }

  // An MCP request's answer, whole or as an event stream.
  void answer(int status, const std::string& contentType, const std::string& body, const HeaderList& headers) override {
    // Unlike the private answer, this one keeps the body for HEAD, sets no Content-Type for an
    // empty body, and takes keep-alive from the request alone.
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
    // commonHeaders takes a string_body response, so the headers are built on a scratch one and
    // copied field by field onto the empty_body response that starts the stream.
    http::response<http::string_body> common;
    commonHeaders(common, newToken().substr(0, 32));
    for (const auto& field : common) response->set(field.name_string(), field.value());
    response->set(http::field::content_type, "text/event-stream");
    for (const auto& header : headers) response->set(header.first, header.second);
    response->keep_alive(request_.keep_alive());
    response->chunked(true);
    auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*response);
    streamKeepAlive_ = response->keep_alive();
    // Set while the header is written, so messages streamed meanwhile only queue; the completion
    // handler then starts draining the queue.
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
    // A beast parser reads one message, so each request gets a fresh one; the body limit and the
    // 60-second expiry apply per request.
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    stream_.expires_after(std::chrono::seconds(60));
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpConnection::received, shared_from_this()));
  }

  void received(beast::error_code error, size_t) {
    if (error) return close();
    // request_ is kept for the whole exchange, because answer, write and the MCP callbacks read
    // its version, method and keep-alive.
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
        // A missing token and a wrong token get the same delayed refusal.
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
    // Once kMaxRefusalsWaiting refusals are already pausing, the connection is shut without an
    // answer.
    if (server_.refusalsWaiting >= kMaxRefusalsWaiting) return close();
    ++server_.refusalsWaiting;
    const auto now = Clock::now();
    // The pauses are server-wide and chain: three refusals at the same moment are answered after
    // one, two and three kRefusalPause, so guesses spread over many connections come no faster
    // than on one.
    server_.nextRefusal = std::max(now, server_.nextRefusal) + kRefusalPause;
    timer_.emplace(server_.io);
    timer_->expires_at(server_.nextRefusal);
    timer_->async_wait([self = shared_from_this()](beast::error_code) {
      --self->server_.refusalsWaiting;
      // The refusal ends the connection: with keepAlive_ false, the private answer turns
      // keep-alive off and write then closes.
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
    // HttpOnly and SameSite=Strict keep the token away from scripts and cross-site requests; the
    // cookie's name depends on the port.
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
      // The 60-second expiry set in readNext would otherwise cut the WebSocket off. The stream and
      // request move to the viewer, and this connection reads no more.
      stream_.expires_never();
      startViewer(server_, std::move(stream_), session, std::move(request_));
      return;
    }
    if (path == "/mcp") {
      McpRequest mcp;
      mcp.method = std::string(request_.method_string());
      mcp.sessionId = std::string(request_["Mcp-Session-Id"]);
      mcp.protocolVersion = std::string(request_["MCP-Protocol-Version"]);
      mcp.accept = std::string(request_[http::field::accept]);
      mcp.body = request_.body();
      // The handler answers later through answer or the stream methods. It is reached before the
      // GET/HEAD check because MCP requests come with other methods.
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
      // The name is checked before any exchange, so a bad one gets 404 at once without leaving the
      // Asio thread.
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
    const Asset& file = asset->second;
    // For the page at /, the same nonce goes both to pageWithNonce and into the
    // Content-Security-Policy header.
    if (!file.gzipped)
      return answer(http::status::ok, file.contentType, path == "/" ? pageWithNonce(file.body, nonce) : file.body, nonce);
    // Sent as installed, gzipped, to every browser; inflated for a client that does not take gzip.
    if (acceptsGzip(std::string(request_[http::field::accept_encoding])))
      return answer(http::status::ok, file.contentType, file.body, nonce,
                    {{"Content-Encoding", "gzip"}, {"Vary", "Accept-Encoding"}});
    std::string contents;
    gunzip(file.body, contents);  // checked when the files were read
    answer(http::status::ok, file.contentType, contents, nonce, {{"Vary", "Accept-Encoding"}});
  }

  // A JSON answer made by exchanges with daemons, off the Asio thread.
  void offThread(std::function<std::string()> make) {
    net::post(server_.pages, [self = shared_from_this(), make = std::move(make)] {
      std::string body;
      {
        // The limit object lives only while make runs, not while the answer is posted back.
        ExchangesWithin limit(kExchangeTime);
        body = make();
      }
      // The answer is written on the io context, where every other operation on this connection
      // runs; self keeps the connection alive meanwhile.
      net::post(self->server_.io, [self, body = std::move(body)] {
        self->answer(http::status::ok, "application/json", body);
      });
    });
  }

  void answer(http::status status, const std::string& contentType, const std::string& body,
              const std::string& nonce = newToken().substr(0, 32), const HeaderList& headers = {}) {
    auto response = std::make_shared<http::response<http::string_body>>(status, request_.version());
    commonHeaders(*response, nonce);
    response->set(http::field::content_type, contentType);
    for (const auto& header : headers) response->set(header.first, header.second);
    // HEAD gets the headers without the body.
    if (request_.method() != http::verb::head) response->body() = body;
    response->keep_alive(keepAlive_ && request_.keep_alive());
    response->prepare_payload();
    write(response);
  }

  void write(const std::shared_ptr<http::response<http::string_body>>& response) {
    http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code error, size_t) {
      // After a failed write, or a response that does not keep the connection alive, the socket is
      // shut; otherwise the next request is read.
      if (error || !response->keep_alive()) return self->close();
      self->readNext();
    });
  }

  void close() {
    beast::error_code ignored;
    // Only the sending side is shut down, and the error is ignored because the connection is
    // ending either way.
    stream_.socket().shutdown(Socket::shutdown_send, ignored);
  }

  void writeStream() {
    // Only one chunk is in flight at a time, and a failed stream writes nothing more.
    if (streamWriting_ || streamQueue_.empty() || streamFailed_) return;
    streamWriting_ = true;
    const std::shared_ptr<std::string> data = streamQueue_.front();
    streamQueue_.pop_front();
    // last is captured before the write: a null entry sends the final zero-length chunk, after
    // which the connection either reads its next request or closes, as after any response.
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
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::request<http::string_body> request_;
  std::optional<Timer> timer_;
  bool keepAlive_ = true;
  std::deque<std::shared_ptr<std::string>> streamQueue_;  // null: the last chunk
  bool streamWriting_ = false;
  // Keep-alive of the stream's response, read once its last chunk has gone out.
  bool streamKeepAlive_ = false;
  bool streamFailed_ = false;
};

}  // namespace

void acceptNext(Server& server) {
  server.acceptor.async_accept([&server](beast::error_code error, Socket socket) {
    // A failed accept only skips that socket, and accepting goes on while the acceptor is open;
    // the new connection keeps itself alive through its own pending read.
    if (!error) std::make_shared<HttpConnection>(server, std::move(socket))->start();
    if (server.acceptor.is_open()) acceptNext(server);
  });
}

}  // namespace server
}  // namespace web
}  // namespace kor
