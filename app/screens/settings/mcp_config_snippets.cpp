// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/settings/mcp_config_snippets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace zentu {
namespace {

// A JSON string literal: quotes and backslashes escaped, control characters as their short
// escape or \u00XX, everything else (non-ASCII letters included) as it is.
QString jsonString(const QString& text) {
  QString out = QStringLiteral("\"");
  for (const QChar c : text) {
    switch (c.unicode()) {
      case u'"': out += QStringLiteral("\\\""); break;
      case u'\\': out += QStringLiteral("\\\\"); break;
      case u'\b': out += QStringLiteral("\\b"); break;
      case u'\f': out += QStringLiteral("\\f"); break;
      case u'\n': out += QStringLiteral("\\n"); break;
      case u'\r': out += QStringLiteral("\\r"); break;
      case u'\t': out += QStringLiteral("\\t"); break;
      default:
        if (c.unicode() < 0x20) {
          out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
          out += c;
        }
    }
  }
  return out + QLatin1Char('"');
}

}  // namespace

QString buildLocalMcpConfigJson(const QString& programPath) {
  // %1 stands without quotes because jsonString() adds them. The path is filled in by a single
  // arg() call, so a "%1" inside the path itself stays as it is.
  return QStringLiteral(
             "{\n"
             "  \"mcpServers\": {\n"
             "    \"zentu\": {\n"
             "      \"command\": %1,\n"
             "      \"args\": []\n"
             "    }\n"
             "  }\n"
             "}")
      .arg(jsonString(programPath));
}

QString desktopClientConfigLocation() { return QStringLiteral("~/.config/Claude/claude_desktop_config.json"); }

QString defaultMcpBinaryPath() {
  const QString program = QCoreApplication::applicationFilePath();
  // canonicalFilePath() is empty when the file no longer exists at that path; the folder is then
  // taken from the unresolved path.
  const QString resolved = QFileInfo(program).canonicalFilePath();
  const QString folder = QFileInfo(resolved.isEmpty() ? program : resolved).absolutePath();
  // Only joins the names, without looking at the disk: a link to /opt/zentu/zentu gives
  // /opt/zentu/mcp/bin/zentu_mcp.
  return QDir(folder).filePath(QStringLiteral("mcp/bin/zentu_mcp"));
}

// False for a missing path too. Whether the file may be executed is not checked.
bool defaultMcpBinaryExists(const QString& path) { return QFileInfo(path).isFile(); }

}  // namespace zentu
