// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The configuration snippet a user pastes into an MCP client to start the local MCP program, and
// where that program is. It is written as a standard JSON encoder with an indent of two blanks
// writes it (members in a fixed order, a blank after each colon, an empty array as
// "[]", strings escaped as JSON requires, non-ASCII letters as they are, no final line break).

#include <QString>

namespace zentu {

// {"mcpServers": {"zentu": {"command": <path>, "args": []}}}
QString buildLocalMcpConfigJson(const QString& programPath);

// Where the desktop client named in the paste note keeps its configuration on Linux, written as
// its users would type it (with ~ for the home folder).
QString desktopClientConfigLocation();

// The folder of the running program (links resolved) joined with "mcp", "bin", "zentu_mcp".
QString defaultMcpBinaryPath();
// Whether a file (not a folder) is at `path`.
bool defaultMcpBinaryExists(const QString& path);

}  // namespace zentu
