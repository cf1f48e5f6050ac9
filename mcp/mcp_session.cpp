#include "mcp/mcp_session.h"

#include "mcp/tool_set.h"

#include <qcoro/qcorotask.h>

namespace zentu::mcp {
namespace {

bool isValidId(const Json& id) { return id.is_string() || id.is_number_integer(); }

constexpr char kInstructions[] =
    "Searches and describes the user's own photo and video library kept by Zentu on this computer. "
    "Use search_photos for plain-language searches, get_photo_details for one item, the list_ tools for "
    "people, places, countries and trips, and show_in_zentu to open results in Zentu.";

}  // namespace

McpSession::McpSession(ToolSet& tools, Writer writer, std::string serverVersion)
    : _tools(tools), _writer(std::move(writer)), _serverVersion(std::move(serverVersion)) {}

McpSession::~McpSession() { *_alive = false; }

void McpSession::send(const Json& message) {
  // Invalid UTF-8 from a stored name is replaced rather than failing the whole answer.
  _writer(message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void McpSession::rejectOversizedLine() {
  send(errorMessage(nullptr, rpc_error::kInvalidRequest, "the message is larger than this server accepts"));
}

void McpSession::handleLine(const std::string& line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  Json message;
  try {
    message = Json::parse(line);
  } catch (const Json::exception&) {
    send(errorMessage(nullptr, rpc_error::kParseError, "the message is not valid JSON"));
    return;
  }
  if (!message.is_object()) {
    send(errorMessage(nullptr, rpc_error::kInvalidRequest, "a message must be one JSON object (batches are not accepted)"));
    return;
  }
  const auto method = message.find("method");
  const auto id = message.find("id");
  if (method == message.end()) {
    // A response to us: this server sends no requests, so there is nothing to match it with.
    if (id != message.end() && (message.contains("result") || message.contains("error"))) return;
    send(errorMessage(id != message.end() && isValidId(*id) ? *id : Json(nullptr), rpc_error::kInvalidRequest,
                      "the message has no method"));
    return;
  }
  const Json replyId = id != message.end() && isValidId(*id) ? *id : Json(nullptr);
  if (message.value("jsonrpc", Json()) != "2.0" || !method->is_string() ||
      (id != message.end() && !isValidId(*id))) {
    send(errorMessage(replyId, rpc_error::kInvalidRequest, "not a JSON-RPC 2.0 request"));
    return;
  }
  const Json params = message.value("params", Json::object());
  if (!params.is_object()) {
    if (id != message.end()) send(errorMessage(replyId, rpc_error::kInvalidParams, "params must be an object"));
    return;
  }
  if (id == message.end()) {
    handleNotification(method->get<std::string>(), params);
  } else {
    handleRequest(*id, method->get<std::string>(), params);
  }
}

void McpSession::handleNotification(const std::string& method, const Json& params) {
  if (method == "notifications/initialized") {
    _initialized = true;
  } else if (method == "notifications/cancelled") {
    const auto requestId = params.find("requestId");
    if (requestId != params.end() && isValidId(*requestId) && _inFlight.contains(requestId->dump())) {
      _cancelled.insert(requestId->dump());
    }
  }
  // Every other notification needs nothing from this server.
}

void McpSession::handleRequest(const Json& id, const std::string& method, const Json& params) {
  if (method == "initialize") {
    _protocolVersion = negotiateProtocolVersion(params.value("protocolVersion", Json()));
    _initialized = true;  // some clients send requests before their "initialized" notice
    send(resultMessage(id, Json{{"protocolVersion", _protocolVersion},
                                {"capabilities", {{"tools", {{"listChanged", false}}}}},
                                {"serverInfo", {{"name", "zentu"}, {"title", "Zentu"}, {"version", _serverVersion}}},
                                {"instructions", kInstructions}}));
    return;
  }
  if (method == "ping") {
    send(resultMessage(id, Json::object()));
    return;
  }
  if (method != "tools/list" && method != "tools/call") {
    send(errorMessage(id, rpc_error::kMethodNotFound, "unknown method"));
    return;
  }
  if (_protocolVersion.empty()) {
    send(errorMessage(id, rpc_error::kInvalidRequest, "initialize first"));
    return;
  }
  if (method == "tools/list") {
    send(resultMessage(id, Json{{"tools", _tools.describe(supportsStructuredOutput(_protocolVersion))}}));
    return;
  }
  startToolCall(id, params);
}

void McpSession::startToolCall(const Json& id, const Json& params) {
  const std::string key = id.dump();
  if (_inFlight.contains(key)) {
    send(errorMessage(id, rpc_error::kInvalidRequest, "a request with this id is already under way"));
    return;
  }
  if (_inFlight.size() >= kMaxInFlight) {
    send(errorMessage(id, rpc_error::kServerBusy, "too many requests under way; try again when one has finished"));
    return;
  }
  const auto name = params.find("name");
  if (name == params.end() || !name->is_string()) {
    send(errorMessage(id, rpc_error::kInvalidParams, "tools/call needs the tool's name"));
    return;
  }
  _inFlight.insert(key);
  _cancelled.erase(key);
  [](McpSession* self, std::shared_ptr<bool> alive, Json id, std::string name, Json arguments,
     bool structured) -> QCoro::Task<void> {
    const std::string key = id.dump();
    Json reply;
    try {
      Json result = co_await self->_tools.call(name, std::move(arguments), structured);
      reply = resultMessage(id, std::move(result));
    } catch (const ToolArgumentError& error) {
      reply = errorMessage(id, rpc_error::kInvalidParams, error.what());
    } catch (const ToolFailure& error) {
      reply = resultMessage(id, Json{{"content", Json::array({Json{{"type", "text"}, {"text", error.what()}}})},
                                     {"isError", true}});
    } catch (const std::exception&) {
      reply = errorMessage(id, rpc_error::kInternalError, "the tool failed unexpectedly");
    }
    if (!*alive) co_return;
    self->_inFlight.erase(key);
    if (self->_cancelled.erase(key) == 0) self->send(reply);
    if (self->_inFlight.empty() && self->_onIdle) self->_onIdle();
  }(this, _alive, id, name->get<std::string>(), params.value("arguments", Json::object()),
         supportsStructuredOutput(_protocolVersion));
}

}  // namespace zentu::mcp
