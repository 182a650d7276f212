// The viewers' side of the web server: each viewer's WebSocket, and the hub that joins a
// session's viewers to the feed following it, passes on who has taken it over, and types and
// resizes for that one.
#include <deque>

#include "client/Session.h"
#include "web/WebApi.h"
#include "web/WebServerState.h"

namespace kor {
namespace web {
namespace server {

// ---- a viewer's WebSocket

class ViewerConnection : public std::enable_shared_from_this<ViewerConnection> {
 public:
  ViewerConnection(Server& server, Stream&& stream, std::string session)
      : server_(server), ws_(std::move(stream)), session_(std::move(session)) {}

  // The request is kept as a member because async_accept reads it until the handshake completes.
  void start(http::request<http::string_body> request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
      response.set(http::field::server, "korctl");
    }));
    ws_.read_message_max(kMaxPageMessage);
    request_ = std::move(request);
    ws_.async_accept(request_, beast::bind_front_handler(&ViewerConnection::accepted, shared_from_this()));
  }

  // Only the front message is ever being written; once the connection has finished, messages are
  // dropped.
  void send(const PageMessage& message) {
    if (closed_) return;
    queue_.push_back(message);
    if (queue_.size() == 1) writeNext();
  }

 private:
  void accepted(beast::error_code error) {
    if (error) return;
    // join registers this connection with the hub and returns the viewer id the server's other
    // calls take.
    viewer_ = server_.join(session_, shared_from_this());
    readNext();
  }

  void readNext() {
    ws_.async_read(buffer_, beast::bind_front_handler(&ViewerConnection::received, shared_from_this()));
  }

  void received(beast::error_code error, size_t) {
    // A read error ends the connection; the handler chain stops, and finish leaves the hub.
    if (error) return finish();
    std::string data = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    // Text frames are JSON control messages, and binary frames are keystrokes for the session.
    if (ws_.got_text()) {
      server_.pageMessage(session_, viewer_, data);
    } else {
      server_.pageInput(session_, viewer_, std::move(data));
    }
    readNext();
  }

  void writeNext() {
    const PageMessage& message = queue_.front();
    // The frame type is set for each message before it is written.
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
    // viewer_ is zero until join has run, so a connection that never joined does not leave.
    if (viewer_ > 0) server_.leave(session_, viewer_);
  }

  Server& server_;
  // No permessage-deflate: the page is offered none, so its inflate and deflate are left out.
  websocket::stream<Stream, false> ws_;
  std::string session_;
  http::request<http::string_body> request_;
  beast::flat_buffer buffer_;
  std::deque<PageMessage> queue_;
  int viewer_ = 0;
  bool closed_ = false;
};

// A hub erased and created again for the same session gets a new serial, so events posted by the
// old feed are ignored: an event posted with serial 3 finds serial 4 and gets null.
Hub* Server::hubOf(const std::string& session, long long serial) {
  const auto found = hubs.find(session);
  return found == hubs.end() || found->second.serial != serial ? nullptr : &found->second;
}

int Server::join(const std::string& session, const std::shared_ptr<ViewerConnection>& connection) {
  const int viewer = nextViewer++;
  Hub& hub = hubs[session];
  // The first viewer of a session creates its Viewers and feed; later ones only ask for a redraw.
  const bool fresh = !hub.viewers;
  if (fresh) {
    hub.serial = nextHubSerial++;
    // The session's hub is looked up again on each send, and a connection already released is
    // skipped through its weak pointer.
    hub.viewers = std::make_unique<Viewers>([this, session](int id, const PageMessage& message) {
      const auto hub = hubs.find(session);
      if (hub == hubs.end()) return;
      const auto found = hub->second.connections.find(id);
      if (found == hub->second.connections.end()) return;
      if (auto live = found->second.lock()) live->send(message);
    });
  }
  hub.connections[viewer] = connection;
  // The hello goes first so the page learns its viewer id before any output.
  connection->send(PageMessage{false, std::make_shared<const std::string>(
                                          dumpJson(Json{{"t", "hello"}, {"viewer", viewer}, {"session", session}}))});
  hub.viewers->add(viewer);
  // A viewer joining an ended session is told the stored reason at once.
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
  // The feed is made last, once its events are ready; its thread starts in the constructor and
  // reports the screen first.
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
  // Sizes outside 1..kMaxRows and 1..kMaxCols are ignored, so a message without rows or cols (read
  // as 0) resizes nothing.
  if (rows < 1 || cols < 1 || rows > kMaxRows || cols > kMaxCols) return;
  // The exchange with the session blocks, so it runs on the keyboard executor rather than io.
  net::post(keyboard, [session, rows, cols] {
    SocketSession target(pageEndpoint(session));
    ExchangesWithin limit(kExchangeTime);
    TerminalDimensions took;
    // No result is reported; the feed's periodic size check sees the new size and redraws.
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
  // Missing fields read as 0.
  const int rows = message.value("rows", 0);
  const int cols = message.value("cols", 0);
  if (type == "ack") {
    const long long bytes = message.value("bytes", 0LL);
    if (hub.viewers->ack(viewer, bytes)) hub.feed->askRedraw();
  } else if (type == "take" && !hub.ended) {
    // Taking over also applies the viewer's size when it gave one.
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
  // Only the viewer holding the session types, and not after the session has ended.
  if (!hub.viewers->holds(viewer) || hub.ended) return;  // only who has taken it over types
  const long long serial = hub.serial;
  // The serial is captured so a failure notice reaches only the hub the keys came from.
  net::post(keyboard, [this, session, serial, bytes = std::move(bytes)] {
    SocketSession target(pageEndpoint(session));
    ExchangesWithin limit(kExchangeTime);
    const Error error = target.input(bytes);
    if (error.ok()) return;
    // The notice is posted back to io, where hub state is handled.
    net::post(io, [this, session, serial, text = error.text] {
      if (Hub* hub = hubOf(session, serial)) hub->viewers->notice("the keys did not reach the session: " + text);
    });
  });
}

void startViewer(Server& server, Stream&& stream, const std::string& session,
                 http::request<http::string_body> request) {
  // The connection keeps itself alive through the handlers it starts.
  std::make_shared<ViewerConnection>(server, std::move(stream), session)->start(std::move(request));
}

}  // namespace server
}  // namespace web
}  // namespace kor
