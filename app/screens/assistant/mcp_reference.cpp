// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/assistant/mcp_reference.h"

#include <QStringList>

#include <optional>

namespace zentu {

// Cuts the text in one pass over its lines: they go to the introduction until a "## " heading
// opens a section, then to that section's body. A section is stored only when the next heading or
// the end of the text closes it.
ParsedMcpDoc parseMcpDoc(const QString& text) {
  ParsedMcpDoc parsed;
  QStringList introLines;
  std::optional<QString> openTitle;
  QStringList bodyLines;

  auto close = [&] {
    if (!openTitle) return;
    parsed.sections.append(McpDocSection{*openTitle, bodyLines.join(QLatin1Char('\n')).trimmed()});
    openTitle.reset();
    bodyLines.clear();
  };

  for (const QString& line : text.split(QLatin1Char('\n'))) {
    // The space matters: "### Tools" doesn't match and stays in the body.
    if (line.startsWith(QLatin1String("## "))) {
      close();
      openTitle = line.mid(3).trimmed();
    } else if (openTitle) {
      bodyLines.append(line);
    } else if (line.startsWith(QLatin1String("# "))) {
      continue;  // the document's title
    } else if (!introLines.isEmpty() || !line.trimmed().isEmpty()) {
      introLines.append(line);
    }
  }
  // Without this the last section would be lost, as no heading follows it.
  close();
  parsed.introduction = introLines.join(QLatin1Char('\n')).trimmed();
  return parsed;
}

bool mcpSectionStartsExpanded(const McpDocSection& section) {
  return section.title.trimmed().toLower() == QLatin1String("what zentu exposes");
}

}  // namespace zentu
