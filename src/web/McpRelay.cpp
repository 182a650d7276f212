/*
 * Relays MCP JSON-RPC messages between HTTP requests and one child process per session, started
 * with posix_spawn and connected by a pipe to its standard input and one from its standard output.
 * handle checks the protocol version and dispatches on the method, and post finds or starts the
 * session for each message. post queues the body as one line for write and records each request in
 * the session's pending map, keyed by its id's JSON text. readLines splits the child's output into
 * lines and take matches each response to its pending call, answering it whole or over an event
 * stream; take also forwards progress notifications by token. end removes a session and closes the
 * child's input, and a detached thread reaps the child.
 */
#include "web/McpRelay.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <chrono>
#include <deque>
#include <thread>

#include "mcp/McpProtocol.h"
#include "web/WebSafety.h"

// The spawned server is given this process's environment.
extern char** environ;

namespace kor {
namespace web {

namespace net = boost::asio;
using Json = mcp::Json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kSessionHeader = "Mcp-Session-Id";

// Compact output; invalid UTF-8 is replaced rather than throwing.
std::string jsonText(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool wantsStream(const std::string& accept) { return accept.find("text/event-stream") != std::string::npos; }

void answerJson(McpExchange& exchange, int status, const Json& body, const HeaderList& headers = {}) {
  exchange.answer(status, "application/json", jsonText(body), headers);
}

void answerError(McpExchange& exchange, int status, const std::string& message) {
  // The JSON-RPC error carries a null id because it answers no identified request.
  answerJson(exchange, status, mcp::errorResponse(nullptr, mcp::kInvalidRequest, message));
}

}  // namespace

// A request of the host's waiting for its response from the session's server.
struct PendingCall {
  // Held until the response arrives or the server ends, so the HTTP side can still be answered.
  std::shared_ptr<McpExchange> exchange;
  // Set when the host's Accept allows text/event-stream; the reply then goes out as stream events.
  bool streaming = false;
  // Stays null when the request gave no token, and a null token never matches in take.
  Json progressToken = nullptr;
  // Carries the Mcp-Session-Id header on the reply to an initialize request.
  HeaderList headers;
};

struct McpSession {
  explicit McpSession(net::io_context& io) : input(io), output(io) {}
  std::string id;
  pid_t pid = -1;
  // (on the io_context's own executor: see WebServerState.h)
  net::posix::basic_stream_descriptor<net::io_context::executor_type> input;   // the server's standard input
  net::posix::basic_stream_descriptor<net::io_context::executor_type> output;  // its standard output
  // Bytes read from the server's output that do not yet make a whole line.
  net::streambuf lines;
  // Lines waiting to be written; the front one is being written while the deque is not empty.
  std::deque<std::string> writes;
  std::map<std::string, PendingCall> pending;  // by the request id's JSON text
  // Updated on each post and each response; start uses it to choose a session to evict.
  Clock::time_point lastUsed = Clock::now();
  // Set by end so later writes are dropped and the read-error path does not end the session twice.
  bool ended = false;
};

McpRelay::McpRelay(net::io_context& io, std::string program) : io_(io), program_(std::move(program)) {}

McpRelay::~McpRelay() { endAll(); }

void McpRelay::handle(const McpRequest& request, const std::shared_ptr<McpExchange>& exchange) {
  // An absent header is accepted; a present one must equal one of the listed versions exactly.
  if (!request.protocolVersion.empty() && request.protocolVersion != mcp::kProtocolVersions[0] &&
      request.protocolVersion != mcp::kProtocolVersions[1] && request.protocolVersion != "2025-03-26")
    return answerError(*exchange, 400, "Bad Request: unsupported MCP-Protocol-Version " + request.protocolVersion);
  if (request.method == "POST") return post(request, exchange);
  if (request.method == "DELETE") {
    const auto found = sessions_.find(request.sessionId);
    if (request.sessionId.empty()) return answerError(*exchange, 400, "Bad Request: Mcp-Session-Id header required");
    if (found == sessions_.end()) return answerError(*exchange, 404, "Not Found: no such MCP session");
    end(request.sessionId);
    return exchange->answer(200, "text/plain", "", {});
  }
  // No stream of the server's own: it sends nothing but answers to requests.
  exchange->answer(405, "text/plain", "korctl web: POST MCP messages to /mcp\n", {{"Allow", "POST, DELETE"}});
}

void McpRelay::post(const McpRequest& request, const std::shared_ptr<McpExchange>& exchange) {
  const mcp::Incoming message = mcp::parseMessage(request.body);
  if (message.kind == mcp::Incoming::kInvalid) return answerJson(*exchange, 400, message.reply);

  std::shared_ptr<McpSession> session;
  HeaderList headers;
  // Only an initialize request without a session id starts a new server; an initialize that
  // carries an id goes to that session like any other message.
  if (message.kind == mcp::Incoming::kRequest && message.method == "initialize" && request.sessionId.empty()) {
    std::string why;
    session = start(why);
    if (!session) return answerJson(*exchange, 503, mcp::errorResponse(message.id, mcp::kInternalError, why));
    headers.emplace_back(kSessionHeader, session->id);
  } else {
    if (request.sessionId.empty()) return answerError(*exchange, 400, "Bad Request: Mcp-Session-Id header required");
    const auto found = sessions_.find(request.sessionId);
    if (found == sessions_.end()) return answerError(*exchange, 404, "Not Found: no such MCP session");
    session = found->second;
  }
  session->lastUsed = Clock::now();
  // Notifications and responses from the host are written through and answered 202 at once;
  // nothing waits for them.
  if (message.kind != mcp::Incoming::kRequest) {
    write(session, request.body);
    return exchange->answer(202, "text/plain", "", headers);
  }
  // The key is the id's JSON text, so the number 1 and the string "1" are different keys, and take
  // must see the same text to match.
  const std::string key = message.id.dump();
  // A second call with a running call's id is refused with a JSON-RPC error and is not forwarded,
  // since two responses with one id could not be told apart.
  if (session->pending.count(key))
    return answerJson(*exchange, 200,
                      mcp::errorResponse(message.id, mcp::kInvalidRequest, "request id " + key + " is in use by a call still running"));
  PendingCall call;
  call.exchange = exchange;
  call.streaming = wantsStream(request.accept);
  call.headers = headers;
  const Json& params = message.params;
  if (params.is_object() && params.contains("_meta") && params["_meta"].is_object() && params["_meta"].contains("progressToken"))
    call.progressToken = params["_meta"]["progressToken"];
  // A stream opens at once, so progress can go out before the result.
  if (call.streaming) exchange->openStream(headers);
  // The call is recorded before its body is written, so the server's response always finds it.
  session->pending[key] = std::move(call);
  write(session, request.body);
}

std::shared_ptr<McpSession> McpRelay::start(std::string& why) {
  // Only sessions with no running call can be evicted, and only once idle for kMcpIdleSeconds;
  // with all 16 open and the longest idle for 30 minutes, the host gets a 503.
  if (sessions_.size() >= kMaxMcpSessions) {
    // Room is made by ending the session idle longest, when one has been idle long enough.
    auto oldest = sessions_.end();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
      if (it->second->pending.empty() && (oldest == sessions_.end() || it->second->lastUsed < oldest->second->lastUsed))
        oldest = it;
    if (oldest == sessions_.end() || Clock::now() - oldest->second->lastUsed < std::chrono::seconds(kMcpIdleSeconds)) {
      why = "korctl web: " + std::to_string(kMaxMcpSessions) + " MCP sessions are open; end one (DELETE) first";
      return nullptr;
    }
    // The evicted session's key is passed by reference; end does not use it after erasing the
    // entry.
    end(oldest->first);
  }
  int toServer[2];
  int fromServer[2];
  if (pipe(toServer) != 0) {
    why = "korctl web: cannot start korctl mcp: pipe failed";
    return nullptr;
  }
  if (pipe(fromServer) != 0) {
    close(toServer[0]);
    close(toServer[1]);
    why = "korctl web: cannot start korctl mcp: pipe failed";
    return nullptr;
  }
  // The parent's ends are close-on-exec so the child does not inherit its own input's write end;
  // otherwise it would never see end of input when the relay closes it.
  for (int fd : {toServer[1], fromServer[0]}) fcntl(fd, F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's ends become its standard input and output, and the originals are closed in the
  // child.
  posix_spawn_file_actions_adddup2(&actions, toServer[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromServer[1], 1);
  posix_spawn_file_actions_addclose(&actions, toServer[0]);
  posix_spawn_file_actions_addclose(&actions, fromServer[1]);
  // The server's signals start at their defaults, whatever this one ignores.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Only SIGPIPE is reset to its default in the child.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  // argv needs non-const char*, so the strings are copied; the child runs as "<program> mcp".
  std::string program = program_;
  std::string word = "mcp";
  char* argv[] = {&program[0], &word[0], nullptr};
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, program_.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent closes the child's ends so that end of output arrives once the child exits.
  close(toServer[0]);
  close(fromServer[1]);
  if (failed != 0) {
    close(toServer[1]);
    close(fromServer[0]);
    why = "korctl web: cannot start " + program_ + " mcp";
    return nullptr;
  }
  auto session = std::make_shared<McpSession>(io_);
  session->id = newToken().substr(0, 32);
  session->pid = pid;
  session->input.assign(toServer[1]);
  session->output.assign(fromServer[0]);
  sessions_[session->id] = session;
  // Reading starts at once so the child's output is always drained.
  readLines(session);
  return session;
}

void McpRelay::write(const std::shared_ptr<McpSession>& session, std::string line) {
  if (session->ended) return;
  // One message a line: a message's own line ends (allowed in JSON between tokens) are blanks.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  session->writes.push_back(line + "\n");
  // A write is already running; its completion handler sends the queued lines one after another,
  // so lines never interleave.
  if (session->writes.size() > 1) return;
  struct Writer {
    // The copy of the session keeps it, and the string being written, alive until the write
    // completes.
    std::shared_ptr<McpSession> session;
    void operator()(boost::system::error_code error, size_t) {
      if (error) {
        // After a write error the queued lines are dropped; the next write starts a fresh chain
        // since the queue then holds one line.
        session->writes.clear();
        return;
      }
      session->writes.pop_front();
      if (!session->writes.empty()) next();
    }
    // The front string stays in place until its write completes: push_back on a deque does not
    // move existing elements.
    void next() { net::async_write(session->input, net::buffer(session->writes.front()), Writer{session}); }
  };
  Writer{session}.next();
}

void McpRelay::readLines(const std::shared_ptr<McpSession>& session) {
  // The handler holds the session, so its descriptors outlive the read even after end has erased
  // it.
  net::async_read_until(session->output, session->lines, '\n', [this, session](boost::system::error_code error, size_t length) {
    // End of file, when the server closes its output, comes here as an error too.
    if (error) {
      // The server has ended: whatever still waits is answered with an error.
      for (auto& entry : session->pending) {
        // The stored key is parsed back so the error reply carries the request's own id.
        const Json reply = mcp::errorResponse(Json::parse(entry.first), mcp::kInternalError, "korctl mcp ended");
        if (entry.second.streaming) {
          entry.second.exchange->streamMessage(jsonText(reply));
          entry.second.exchange->closeStream();
        } else {
          answerJson(*entry.second.exchange, 200, reply, entry.second.headers);
        }
      }
      session->pending.clear();
      // If end has not already run, the server stopped by itself and its session is removed.
      if (!session->ended) end(session->id);
      return;
    }
    // length counts the newline; bytes read past it stay in the buffer for the next read.
    std::string line(net::buffers_begin(session->lines.data()), net::buffers_begin(session->lines.data()) + length);
    session->lines.consume(length);
    take(*session, line);
    readLines(session);
  });
}

void McpRelay::take(McpSession& session, const std::string& line) {
  // Parsing does not throw; a line that is not JSON yields a discarded value, which is not an
  // object.
  const Json message = Json::parse(line, nullptr, false);
  if (!message.is_object()) return;
  if (message.contains("id") && (message.contains("result") || message.contains("error"))) {
    const auto found = session.pending.find(message["id"].dump());
    // Responses to unknown or already answered ids are dropped.
    if (found == session.pending.end()) return;
    // The call is moved out before erasing so its exchange survives the erase.
    PendingCall call = std::move(found->second);
    session.pending.erase(found);
    session.lastUsed = Clock::now();
    if (call.streaming) {
      call.exchange->streamMessage(jsonText(message));
      call.exchange->closeStream();
    } else {
      answerJson(*call.exchange, 200, message, call.headers);
    }
    return;
  }
  // A notification goes to the stream of the request it is about (progress by its token).
  if (message.value("method", "") != "notifications/progress" || !message.contains("params")) return;
  const Json token = message["params"].value("progressToken", Json(nullptr));
  for (auto& entry : session.pending) {
    // Only the first streaming call with an equal token gets the progress.
    if (entry.second.streaming && !token.is_null() && entry.second.progressToken == token) {
      entry.second.exchange->streamMessage(jsonText(message));
      return;
    }
  }
}

void McpRelay::end(const std::string& id) {
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return;
  std::shared_ptr<McpSession> session = found->second;
  // The entry is erased before the input is closed, so the read-error path finds ended set and
  // does not call end again.
  sessions_.erase(found);
  session->ended = true;
  boost::system::error_code ignored;
  session->input.close(ignored);  // the end of its input: it cancels its calls and ends
  // Its output is read to its end (answering what waits); the process is collected off this thread.
  const pid_t pid = session->pid;
  // waitpid blocks until the child exits, so it runs on a detached thread rather than the relay's.
  std::thread([pid] {
    int status;
    waitpid(pid, &status, 0);
  }).detach();
}

void McpRelay::endAll() {
  while (!sessions_.empty()) end(sessions_.begin()->first);
}

}  // namespace web
}  // namespace kor
