// SPDX-License-Identifier: GPL-3.0-or-later
#include "mcp/mcp_protocol.h"

#include <algorithm>

namespace zentu::mcp {

std::string negotiateProtocolVersion(const Json& requested) {
  if (requested.is_string()) {
    const std::string& asked = requested.get_ref<const std::string&>();
    if (std::find(kProtocolVersions.begin(), kProtocolVersions.end(), asked) != kProtocolVersions.end()) return asked;
  }
  return std::string(kProtocolVersions.front());
}

// Revisions are dates, so their text order is their order in time.
bool supportsStructuredOutput(std::string_view protocolVersion) { return protocolVersion >= "2025-06-18"; }

// The one revision whose transport had batches: the ones after it took them out again.
bool acceptsBatches(std::string_view protocolVersion) { return protocolVersion == "2025-03-26"; }

bool reportsArgumentErrorsAsResults(std::string_view protocolVersion) { return protocolVersion >= "2025-11-25"; }

Json resultMessage(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json errorMessage(const Json& id, int code, std::string message) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", Json{{"code", code}, {"message", std::move(message)}}}};
}

}  // namespace zentu::mcp
