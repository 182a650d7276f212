#pragma once
// MCP over Streamable HTTP, at /mcp of korctl web, for agent hosts that connect rather than start
// a child: each MCP session (Mcp-Session-Id) is served by a `korctl mcp` of its own, started when
// the host initializes, so the tools, their results, progress and cancellation are exactly those
// of `korctl mcp`; this side carries the messages between HTTP requests and that server's lines.
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace boost {
namespace asio {
class io_context;
}  // namespace asio
}  // namespace boost

namespace kor {
namespace web {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// How the answer to one HTTP request goes back: whole, or as an event stream of messages.
class McpExchange {
 public:
  virtual ~McpExchange() = default;
  virtual void answer(int status, const std::string& contentType, const std::string& body, const HeaderList& headers) = 0;
  virtual void openStream(const HeaderList& headers) = 0;
  virtual void streamMessage(const std::string& json) = 0;
  virtual void closeStream() = 0;
};

struct McpRequest {
  std::string method;           // POST, GET, DELETE
  std::string sessionId;        // Mcp-Session-Id
  std::string protocolVersion;  // MCP-Protocol-Version
  std::string accept;           // Accept
  std::string body;
};

// The most MCP sessions served at once; one idle this long (no call running) is ended when room
// is needed.
constexpr size_t kMaxMcpSessions = 16;
constexpr int kMcpIdleSeconds = 3600;

struct McpSession;

class McpRelay {
 public:
  // program: korctl itself, started as `korctl mcp` for each session.
  McpRelay(boost::asio::io_context& io, std::string program);
  ~McpRelay();
  void handle(const McpRequest& request, const std::shared_ptr<McpExchange>& exchange);
  // Ends every session (their servers see the end of their input and cancel what runs).
  void endAll();

 private:
  void post(const McpRequest& request, const std::shared_ptr<McpExchange>& exchange);
  std::shared_ptr<McpSession> start(std::string& why);
  void readLines(const std::shared_ptr<McpSession>& session);
  void take(McpSession& session, const std::string& line);
  void write(const std::shared_ptr<McpSession>& session, std::string line);
  void end(const std::string& id);
  boost::asio::io_context& io_;
  std::string program_;
  std::map<std::string, std::shared_ptr<McpSession>> sessions_;
};

}  // namespace web
}  // namespace kor
