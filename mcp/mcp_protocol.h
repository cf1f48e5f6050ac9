// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The JSON-RPC 2.0 and MCP vocabulary the server speaks: error codes, the protocol revisions it
// answers, and the builders of its messages. Standard C++ and nlohmann-json only.

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <string_view>

namespace zentu::mcp {

using Json = nlohmann::json;

// The revisions answered, newest first. A client asking for one of them gets it; any other
// request gets the newest, as the protocol's negotiation asks.
inline constexpr std::array<std::string_view, 4> kProtocolVersions{"2025-11-25", "2025-06-18", "2025-03-26",
                                                                   "2024-11-05"};

namespace rpc_error {
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
// Server-defined: too many requests of this client are under way or waiting at once.
inline constexpr int kServerBusy = -32000;
}  // namespace rpc_error

// The revision to answer a client that asked for `requested` (any JSON value).
std::string negotiateProtocolVersion(const Json& requested);
// Whether tools may declare an output schema and answer with structured content.
bool supportsStructuredOutput(std::string_view protocolVersion);
// Whether a line may hold a batch: a JSON array of messages, answered with one array.
bool acceptsBatches(std::string_view protocolVersion);
// Whether arguments that do not fit a tool's schema are a tool result marked as an error (which
// the model reads and can correct) rather than a JSON-RPC error.
bool reportsArgumentErrorsAsResults(std::string_view protocolVersion);

Json resultMessage(const Json& id, Json result);
Json errorMessage(const Json& id, int code, std::string message);

}  // namespace zentu::mcp
