#pragma once

// One client's conversation: each line it sends is one JSON-RPC message; each answer goes out
// through the writer as one line. Tool calls run as coroutines on the thread's event loop, at
// most kMaxInFlight at once; a cancelled request gets no answer, as the protocol asks.

#include "mcp/mcp_protocol.h"

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace zentu::mcp {

class ToolSet;

class McpSession {
 public:
  static constexpr std::size_t kMaxInFlight = 8;

  using Writer = std::function<void(const std::string& line)>;

  McpSession(ToolSet& tools, Writer writer, std::string serverVersion);
  ~McpSession();
  McpSession(const McpSession&) = delete;
  McpSession& operator=(const McpSession&) = delete;

  // One line as read, without its line end.
  void handleLine(const std::string& line);
  // A line the reader dropped for being longer than it keeps.
  void rejectOversizedLine();

  // Called each time the last call under way has ended (answered or cancelled).
  void setOnIdle(std::function<void()> onIdle) { _onIdle = std::move(onIdle); }

  const std::string& protocolVersion() const { return _protocolVersion; }
  std::size_t inFlight() const { return _inFlight.size(); }

 private:
  void handleRequest(const Json& id, const std::string& method, const Json& params);
  void handleNotification(const std::string& method, const Json& params);
  void startToolCall(const Json& id, const Json& params);
  void send(const Json& message);

  ToolSet& _tools;
  Writer _writer;
  std::string _serverVersion;
  std::function<void()> _onIdle;
  std::string _protocolVersion;
  bool _initialized = false;
  // Ids (as their JSON text) of the tool calls under way, and those the client cancelled.
  std::set<std::string> _inFlight;
  std::set<std::string> _cancelled;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace zentu::mcp
