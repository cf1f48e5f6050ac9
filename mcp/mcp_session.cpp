// SPDX-License-Identifier: GPL-3.0-or-later
#include "mcp/mcp_session.h"

#include "mcp/tool_set.h"
#include "shared/json_depth.h"

#include <qcoro/qcorotask.h>

#include <algorithm>

namespace zentu::mcp {
namespace {

// Turns a client's lines of JSON-RPC text into answers. A line is checked, parsed and given to
// handleMessage, alone or once per batch element, which tells notifications from requests. A tool
// call goes on through queueToolCall to startToolCall, whose coroutine answers it and then lets
// waiting calls in. Replies travel through an Answer callback, so one path serves single messages
// and batches alike. Calls are keyed by their id's JSON text, which keeps the number 7 and the
// string "7" apart. An initialize request must precede any tools request, because it sets the
// revision that the later steps consult.
bool isValidId(const Json& id) { return id.is_string() || id.is_number_integer(); }

constexpr char kInstructions[] =
    "Searches and describes the user's own photo and video library kept by Zentu on this computer. "
    "Use search_photos for plain-language searches, get_photo_details for one item, the list_ tools for "
    "people, places, countries and trips, and show_in_zentu to open results in Zentu.";

// The failure travels inside a successful JSON-RPC result: only the isError flag tells it from a
// normal tool answer.
Json toolErrorResult(const std::string& text) {
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}, {"isError", true}};
}

// The answers of a batch, sent as one array once each of its messages has answered or been
// found to need no answer.
struct BatchAnswers {
  Json responses = Json::array();
  // Messages of the batch that have not yet called their Answer.
  std::size_t awaited = 0;
};

}  // namespace

McpSession::McpSession(ToolSet& tools, Writer writer, std::string serverVersion)
    : _tools(tools), _writer(std::move(writer)), _serverVersion(std::move(serverVersion)) {}

// Each tool coroutine holds its own share of this flag, so one that resumes after the session is
// gone reads false and leaves without touching it.
McpSession::~McpSession() { *_alive = false; }

void McpSession::send(const Json& message) {
  // Invalid UTF-8 from a stored name is replaced rather than failing the whole answer.
  _writer(message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The id is null because the line was dropped before its id could be read.
void McpSession::rejectOversizedLine() {
  send(errorMessage(nullptr, rpc_error::kInvalidRequest, "the message is larger than this server accepts"));
}

void McpSession::handleLine(const std::string& line) {
  // A blank line gets no answer at all, not even a parse error.
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  // Checked on the text: a document nested too deeply must never be built, let alone copied.
  if (!jsonTextNestsWithin(line)) {
    send(errorMessage(nullptr, rpc_error::kParseError,
                      "the message nests deeper than " + std::to_string(kMaxJsonNesting) + " levels"));
    return;
  }
  const Json message = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) {
    send(errorMessage(nullptr, rpc_error::kParseError, "the message is not valid JSON"));
    return;
  }
  // Before initialize the revision is empty, so an array is not taken as a batch: handleMessage
  // refuses it as something other than an object.
  if (message.is_array() && acceptsBatches(_protocolVersion)) {
    handleBatch(message);
    return;
  }
  handleMessage(message, [this](std::optional<Json> reply) {
    if (reply) send(*reply);
  });
}

void McpSession::handleBatch(const Json& messages) {
  if (messages.empty()) {
    send(errorMessage(nullptr, rpc_error::kInvalidRequest, "a batch must hold at least one message"));
    return;
  }
  auto batch = std::make_shared<BatchAnswers>();
  // Set in full before the first message is handled, since many messages answer at once. With a
  // ping, a notification and a tool call the count goes 3, 2, 1, and the array of two replies
  // leaves when the tool ends; counting up message by message would send it after the ping.
  batch->awaited = messages.size();
  const Answer answer = [this, batch](std::optional<Json> reply) {
    if (reply) batch->responses.push_back(std::move(*reply));
    // A batch of notifications alone reaches zero with no responses, and then nothing is sent.
    // Replies stand in the order they finished, which may differ from the order of the batch.
    if (--batch->awaited == 0 && !batch->responses.empty()) send(batch->responses);
  };
  for (const Json& message : messages) handleMessage(message, answer);
}

void McpSession::handleMessage(const Json& message, const Answer& answer) {
  if (!message.is_object()) {
    answer(errorMessage(nullptr, rpc_error::kInvalidRequest,
                        acceptsBatches(_protocolVersion) ? "a message must be a JSON object"
                                                         : "a message must be one JSON object (batches are not accepted)"));
    return;
  }
  const auto method = message.find("method");
  const auto id = message.find("id");
  if (method == message.end()) {
    // A response to us: this server sends no requests, so there is nothing to match it with.
    if (id != message.end() && (message.contains("result") || message.contains("error"))) {
      // Even a message that needs no reply must call its Answer, or a batch holding it would never
      // reach zero.
      answer(std::nullopt);
      return;
    }
    answer(errorMessage(id != message.end() && isValidId(*id) ? *id : Json(nullptr), rpc_error::kInvalidRequest,
                        "the message has no method"));
    return;
  }
  // An id of another kind, such as 1.5 or null, is not echoed: the error carries null instead.
  const Json replyId = id != message.end() && isValidId(*id) ? *id : Json(nullptr);
  if (message.value("jsonrpc", Json()) != "2.0" || !method->is_string() ||
      (id != message.end() && !isValidId(*id))) {
    answer(errorMessage(replyId, rpc_error::kInvalidRequest, "not a JSON-RPC 2.0 request"));
    return;
  }
  const auto params = message.find("params");
  static const Json kNoParams = Json::object();
  const Json& given = params == message.end() ? kNoParams : *params;
  if (!given.is_object()) {
    answer(id != message.end() ? std::optional<Json>(errorMessage(replyId, rpc_error::kInvalidParams,
                                                                  "params must be an object"))
                               : std::nullopt);
    return;
  }
  // A missing id is what makes a message a notification; an id that is present but null was
  // refused above.
  if (id == message.end()) {
    handleNotification(method->get<std::string>(), given);
    answer(std::nullopt);
  } else {
    handleRequest(*id, method->get<std::string>(), given, answer);
  }
}

void McpSession::handleNotification(const std::string& method, const Json& params) {
  if (method == "notifications/initialized") {
    _initialized = true;
  } else if (method == "notifications/cancelled") {
    const auto requestId = params.find("requestId");
    if (requestId == params.end() || !isValidId(*requestId)) return;
    const std::string key = requestId->dump();
    // A running call is not stopped. Its key is only marked, and its coroutine drops the reply
    // when the tool ends.
    if (_inFlight.contains(key)) {
      _cancelled.insert(key);
      return;
    }
    const auto waiting = std::find_if(_waiting.begin(), _waiting.end(), [&](const WaitingCall& call) { return call.key == key; });
    if (waiting != _waiting.end()) {
      // Moved out first, because erasing the entry destroys its callback. Calling it with nothing
      // still counts the message off in a batch.
      const Answer answer = std::move(waiting->answer);
      _waiting.erase(waiting);
      answer(std::nullopt);
    }
  }
  // Every other notification needs nothing from this server.
}

void McpSession::handleRequest(const Json& id, const std::string& method, const Json& params, const Answer& answer) {
  if (method == "initialize") {
    _protocolVersion = negotiateProtocolVersion(params.value("protocolVersion", Json()));
    _initialized = true;  // some clients send requests before their "initialized" notice
    answer(resultMessage(id, Json{{"protocolVersion", _protocolVersion},
                                  {"capabilities", {{"tools", {{"listChanged", false}}}}},
                                  {"serverInfo", {{"name", "zentu"}, {"title", "Zentu"}, {"version", _serverVersion}}},
                                  {"instructions", kInstructions}}));
    // After the answer is out, so that the client's start never waits on the library.
    _tools.prepare();
    return;
  }
  if (method == "ping") {
    answer(resultMessage(id, Json::object()));
    return;
  }
  if (method != "tools/list" && method != "tools/call") {
    answer(errorMessage(id, rpc_error::kMethodNotFound, "unknown method"));
    return;
  }
  if (_protocolVersion.empty()) {
    answer(errorMessage(id, rpc_error::kInvalidRequest, "initialize first"));
    return;
  }
  if (method == "tools/list") {
    // The descriptions never change while the program runs.
    const bool structured = supportsStructuredOutput(_protocolVersion);
    // Slot 0 holds the list without output schemas and slot 1 the one with them, so a client that
    // initializes again under another revision gets the matching list.
    std::optional<Json>& list = _toolLists[structured ? 1 : 0];
    if (!list) list = Json{{"tools", _tools.describe(structured)}};
    answer(resultMessage(id, *list));
    return;
  }
  queueToolCall(id, params, answer);
}

void McpSession::queueToolCall(const Json& id, const Json& params, const Answer& answer) {
  const std::string key = id.dump();
  // Two live calls with one id would share a key, and neither a cancellation nor the end of a call
  // could tell them apart.
  if (_inFlight.contains(key) ||
      std::any_of(_waiting.begin(), _waiting.end(), [&](const WaitingCall& call) { return call.key == key; })) {
    answer(errorMessage(id, rpc_error::kInvalidRequest, "a request with this id is already under way"));
    return;
  }
  const auto name = params.find("name");
  if (name == params.end() || !name->is_string()) {
    answer(errorMessage(id, rpc_error::kInvalidParams, "tools/call needs the tool's name"));
    return;
  }
  WaitingCall call{key, id, name->get<std::string>(), params.value("arguments", Json::object()), answer};
  if (_inFlight.size() < kMaxInFlight) {
    startToolCall(std::move(call));
    return;
  }
  // With 8 calls running and 1000 waiting, the next one is refused at once instead of growing the
  // queue.
  if (_waiting.size() >= kMaxWaiting) {
    answer(errorMessage(id, rpc_error::kServerBusy, "too many requests under way; try again when one has finished"));
    return;
  }
  _waiting.push_back(std::move(call));
}

void McpSession::startWaitingCalls() {
  // A call that ends at once ends inside startToolCall and comes back here: the loop already
  // running takes its turn, so a long queue of such calls never deepens the stack.
  if (_startingWaiting) return;
  _startingWaiting = true;
  while (_inFlight.size() < kMaxInFlight && !_waiting.empty()) {
    WaitingCall next = std::move(_waiting.front());
    _waiting.pop_front();
    startToolCall(std::move(next));
  }
  _startingWaiting = false;
}

void McpSession::startToolCall(WaitingCall call) {
  _inFlight.insert(call.key);
  _cancelled.erase(call.key);
  // The lambda captures nothing: its inputs are parameters, kept in the coroutine's frame after
  // the closure is gone. The two flags are read at the start, so a later initialize does not
  // change the form of this answer. The task is not kept; the coroutine runs on by itself.
  [](McpSession* self, std::shared_ptr<bool> alive, WaitingCall call, bool structured,
     bool argumentErrorsAsResults) -> QCoro::Task<void> {
    const Json& id = call.id;
    Json reply;
    // A ToolCallError becomes a JSON-RPC error and a ToolFailure a result marked as an error. A
    // ToolArgumentError depends on the revision: a marked result from 2025-11-25 on, error -32602
    // before it. The text of any other exception is kept from the client.
    try {
      Json result = co_await self->_tools.call(call.name, std::move(call.arguments), structured);
      reply = resultMessage(id, std::move(result));
    } catch (const ToolCallError& error) {
      reply = errorMessage(id, rpc_error::kInvalidParams, error.what());
    } catch (const ToolArgumentError& error) {
      reply = argumentErrorsAsResults ? resultMessage(id, toolErrorResult(error.what()))
                                      : errorMessage(id, rpc_error::kInvalidParams, error.what());
    } catch (const ToolFailure& error) {
      reply = resultMessage(id, toolErrorResult(error.what()));
    } catch (const std::exception&) {
      reply = errorMessage(id, rpc_error::kInternalError, "the tool failed unexpectedly");
    }
    // Must come before any use of self after the wait, since the session may have been destroyed
    // meanwhile.
    if (!*alive) co_return;
    // Freed before the answer goes out, so that the client may use the id again as soon as it
    // reads the reply.
    self->_inFlight.erase(call.key);
    // The erase both tests and clears the cancellation mark: 0 means not cancelled, so the reply
    // is sent.
    call.answer(self->_cancelled.erase(call.key) == 0 ? std::optional<Json>(std::move(reply)) : std::nullopt);
    self->startWaitingCalls();
    // Tested after the waiting calls had their turn, so a queue that still has work does not count
    // as idle.
    if (self->_inFlight.empty() && self->_waiting.empty() && self->_onIdle) self->_onIdle();
  }(this, _alive, std::move(call), supportsStructuredOutput(_protocolVersion),
         reportsArgumentErrorsAsResults(_protocolVersion));
}

}  // namespace zentu::mcp
