// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/cloud_api_paths.h"

#include <QUrl>

#include <stdexcept>

namespace zentu {
namespace {

// Builds request paths around one id: the three path builders all pass theirs through this check
// before joining it to fixed text, so a refused id throws before any path exists.
QString pathSegment(const QString& id) {
  if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String("..")) {
    throw std::invalid_argument("an id of the cloud API must name one resource: \"" + id.toStdString() + "\"");
  }
  // "a/b" becomes "a%2Fb" and stays one segment. Dots pass through unencoded, which is why "." and
  // ".." have to be refused above.
  return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

}  // namespace

QString apiCloudMcpTokenPath(const QString& tokenId) {
  return QStringLiteral("/api/v1/cloud/mcp-tokens/") + pathSegment(tokenId);
}

QString apiCloudMediaCloudIdentifierPath(const QString& fileHash) {
  return QStringLiteral("/api/v1/cloud/media/") + pathSegment(fileHash) + QStringLiteral("/cloud-identifier");
}

QString apiCloudMediaLocationPath(const QString& fileHash) {
  return QStringLiteral("/api/v1/cloud/media/") + pathSegment(fileHash) + QStringLiteral("/location");
}

}  // namespace zentu
