// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the protocol session asks of the tools it serves: their descriptions and one call.

#include "mcp/mcp_protocol.h"

#include <qcoro/qcorotask.h>

#include <stdexcept>
#include <string>

namespace zentu::mcp {

// A call no tool can take: a tool the set does not have, or arguments that are not an object.
// Always a JSON-RPC "invalid params" error.
class ToolCallError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Arguments that do not fit the tool's input schema: a JSON-RPC "invalid params" error, or under
// the revisions that ask for it a tool result marked as an error, saying what is wrong.
class ToolArgumentError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The tool ran and could not do what was asked; its text is for the user and goes back as a
// tool result marked as an error, so that the assistant can say it.
class ToolFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ToolSet {
 public:
  virtual ~ToolSet() = default;
  // The "tools" list of tools/list; output schemas only when `structured`.
  virtual Json describe(bool structured) const = 0;
  // The CallToolResult. Throws ToolCallError for an unknown tool or arguments that are not an
  // object, ToolArgumentError for arguments that do not fit the tool.
  virtual QCoro::Task<Json> call(std::string name, Json arguments, bool structured) = 0;
  // Called once the client has initialized: starts, in the background, what the first calls need.
  virtual void prepare() {}
};

}  // namespace zentu::mcp
