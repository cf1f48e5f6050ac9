#pragma once

// The two configuration snippets a user pastes into an MCP client, and where the local MCP
// program is: one snippet starts the program beside this one, the other points to the cloud
// connector with an access token. Both are written as a standard JSON encoder with an indent of
// two blanks writes them (members in a fixed order, a blank after each colon, an empty array as
// "[]", strings escaped as JSON requires, non-ASCII letters as they are, no final line break).

#include <QString>

namespace zentu {

// {"mcpServers": {"zentu": {"command": <path>, "args": []}}}
QString buildLocalMcpConfigJson(const QString& programPath);
// {"mcpServers": {"zentu-cloud": {"url": <url>, "headers": {"Authorization": "Bearer <token>"}}}}
QString buildCloudMcpConfigJson(const QString& token, const QString& mcpUrl);

// The cloud MCP endpoint of this build: the path "/mcp" on the cloud service's address.
QString defaultCloudMcpUrl();

// The folder of the running program (links resolved) joined with "mcp", "bin", "zentu_mcp".
QString defaultMcpBinaryPath();
// Whether a file (not a folder) is at `path`.
bool defaultMcpBinaryExists(const QString& path);

}  // namespace zentu
