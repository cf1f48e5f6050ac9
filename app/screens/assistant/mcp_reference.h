// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The MCP server's reference document shown under the Assistant page's handoff section: an
// introduction and collapsible sections cut at its second-level headings.

#include <QList>
#include <QString>

namespace zentu {

struct McpDocSection {
  QString title;  // plain text, trimmed, may be empty
  QString body;   // Markdown, trimmed
  friend bool operator==(const McpDocSection&, const McpDocSection&) = default;
};

struct ParsedMcpDoc {
  QString introduction;  // Markdown, trimmed, may be empty
  QList<McpDocSection> sections;
  friend bool operator==(const ParsedMcpDoc&, const ParsedMcpDoc&) = default;
};

// Where the document lives under the assets folder.
inline const QString kMcpReferenceDocument = QStringLiteral("help/mcp-server.md");

// Splits the document at its "## " lines. A "# " line before the first section is its title and
// is dropped; after it, such a line is ordinary body text. Pure.
ParsedMcpDoc parseMcpDoc(const QString& text);

// The section that says what the server exposes is the one open when the page appears.
bool mcpSectionStartsExpanded(const McpDocSection& section);

}  // namespace zentu
