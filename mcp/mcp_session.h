// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One client's conversation: each line it sends is one JSON-RPC message (or, under the revision
// that has them, a batch of messages); each answer goes out through the writer as one line. Tool
// calls run as coroutines on the thread's event loop, at most kMaxInFlight at once; the calls
// past that wait in order, at most kMaxWaiting of them. A cancelled request gets no answer, as
// the protocol asks.

#include "mcp/mcp_protocol.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace zentu::mcp {

class ToolSet;

class McpSession {
 public:
  static constexpr std::size_t kMaxInFlight = 8;
  static constexpr std::size_t kMaxWaiting = 1000;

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
  // The tool calls running and those waiting for their turn.
  std::size_t inFlight() const { return _inFlight.size(); }
  std::size_t waiting() const { return _waiting.size(); }

 private:
  // Takes the answer to one message exactly once; nothing for a notification, a response or a
  // cancelled request.
  using Answer = std::function<void(std::optional<Json>)>;

  struct WaitingCall {
    std::string key;
    Json id;
    std::string name;
    Json arguments;
    Answer answer;
  };

  void handleBatch(const Json& messages);
  void handleMessage(const Json& message, const Answer& answer);
  void handleRequest(const Json& id, const std::string& method, const Json& params, const Answer& answer);
  void handleNotification(const std::string& method, const Json& params);
  void queueToolCall(const Json& id, const Json& params, const Answer& answer);
  void startWaitingCalls();
  void startToolCall(WaitingCall call);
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
  std::deque<WaitingCall> _waiting;
  bool _startingWaiting = false;
  // The tools/list answers, without and with output schemas, made at their first request.
  std::optional<Json> _toolLists[2];
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace zentu::mcp
