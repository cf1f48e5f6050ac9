// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/settings/cloud_access_texts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace zentu::cloud_texts {
namespace {

// Turns values reported by the cloud service into the sentences and the JSON snippet shown to the
// user. The functions keep no state and need no order of calls; even the current time is passed
// in, so equal arguments give equal text. Absent optional values are handled here, either with a
// fallback sentence or with an empty string that tells the caller to leave the line out.
QString counted(qint64 count, const QString& unit) {
  // Just 1 takes the singular: 0 gives "0 days", 1 gives "1 day".
  return QString::number(count) + u' ' + unit + (count == 1 ? QString() : QStringLiteral("s"));
}

// JSON text of a string, quotes included.
QString jsonString(const QString& text) {
  // QJsonDocument takes an array or an object at its root, not a bare string, so the text is
  // wrapped in an array and the brackets are cut off again. For a"b the compact form is ["a\"b"],
  // and dropping the first and last byte leaves "a\"b" with its escape intact.
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(array.mid(1, array.size() - 2));
}

}  // namespace

// No value means that the end is not known, which differs from 0: that gives "in 0 days".
QString graceLine(std::optional<qint64> daysRemaining) {
  if (!daysRemaining) return QStringLiteral("Cloud data is pending deletion.");
  return QStringLiteral("Cloud data will be deleted in ") + counted(*daysRemaining, QStringLiteral("day")) +
         QStringLiteral(".");
}

// The zero checks come first, since 0 of 0 would otherwise count as sharing everything. Sharing 0
// of 1 gives "Not sharing your folder.", 2 of 2 "Sharing both folders.", 3 of 3 "Sharing all 3
// folders." and 1 of 3 "Sharing 1 of 3 folders."
QString folderSharingLine(qint64 sharing, qint64 shareable) {
  if (shareable == 0) return QStringLiteral("No folders to share.");
  if (sharing == 0) {
    return shareable == 1 ? QStringLiteral("Not sharing your folder.")
                          : QStringLiteral("Not sharing any of your %1 folders.").arg(shareable);
  }
  if (sharing == shareable) {
    if (shareable == 1) return QStringLiteral("Sharing 1 folder.");
    return shareable == 2 ? QStringLiteral("Sharing both folders.") : QStringLiteral("Sharing all %1 folders.").arg(shareable);
  }
  return QStringLiteral("Sharing %1 of %2 folders.").arg(sharing).arg(shareable);
}

// Cuts by position without parsing, so the date stays as the service wrote it and is not converted
// to local time.
QString serviceDate(const QString& time) { return time.size() < 10 ? QStringLiteral("recently") : time.left(10); }

// "never used" is added only after a creation date. A token with neither time yields an empty
// line, and one with just a last use starts at "last used".
QString tokenDetailLine(const McpTokenSummary& token) {
  QString line;
  if (token.createdAt) line = QStringLiteral("Created ") + serviceDate(*token.createdAt);
  if (token.lastUsedAt) {
    if (!line.isEmpty()) line += QStringLiteral(" • ");
    line += QStringLiteral("last used ") + serviceDate(*token.lastUsedAt);
  } else if (!line.isEmpty()) {
    line += QStringLiteral(" • never used");
  }
  return line;
}

// A phase that is not listed gets the general wording, so a new one from the service still has a
// label.
QString phaseLabel(const QString& phase) {
  if (phase == QStringLiteral("recents")) return QStringLiteral("Indexing recent photos");
  if (phase == QStringLiteral("recent_year")) return QStringLiteral("Indexing your recent year");
  if (phase == QStringLiteral("archive")) return QStringLiteral("Indexing your archive");
  return QStringLiteral("Indexing photos");
}

// Each unit is a whole-number division of the one before, so the remainder is dropped: 119 seconds
// become "1 minute" and 90 minutes "1 hour".
QString etaLine(const CaptioningProgress& progress, const QDateTime& now) {
  if (!progress.estimatedCompletion) return {};
  const qint64 micros = (progress.estimatedCompletion->toMSecsSinceEpoch() - now.toMSecsSinceEpoch()) * 1000;
  const qint64 seconds = micros / 1'000'000;
  const qint64 minutes = seconds / 60;
  const qint64 hours = minutes / 60;
  const qint64 days = hours / 24;
  QString when;
  // Also catches an estimate that already lies in the past, where seconds is negative. From 61
  // seconds on, minutes is at least 1, so "0 minutes" cannot appear.
  if (seconds <= 60) {
    when = QStringLiteral("finishing up…");
  } else if (minutes <= 59) {
    when = QStringLiteral("in about ") + counted(minutes, QStringLiteral("minute"));
  } else if (hours <= 23) {
    when = QStringLiteral("in about ") + counted(hours, QStringLiteral("hour"));
  } else if (days <= 13) {
    when = QStringLiteral("in about ") + counted(days, QStringLiteral("day"));
  } else {
    // Weeks are rounded, unlike the smaller units: 17 days are 2.43 and give 2, 18 days are 2.57
    // and give 3. This branch starts at 14 days, so the number is at least 2 and the fixed plural
    // fits.
    when = QStringLiteral("in about ") + QString::number(std::llround(static_cast<double>(days) / 7.0)) +
           QStringLiteral(" weeks");
  }
  const bool observed = progress.estimatedCompletionBasis == QStringLiteral("observed_24h_rate");
  return (observed ? QStringLiteral("Estimated") : QStringLiteral("Initial estimate")) +
         QStringLiteral(" completion ") + when + QStringLiteral(".");
}

// Both values pass through jsonString(), so a quote or backslash in them cannot break the
// surrounding JSON. "Bearer " is joined on before the escaping, which puts the whole header value
// inside one string.
QString cloudMcpConfigJson(const QString& connectorUrl, const QString& token) {
  // Written by hand so that the members keep their order ("url" before "headers").
  return QStringLiteral("{\n  \"mcpServers\": {\n    \"zentu-cloud\": {\n      \"url\": ") + jsonString(connectorUrl) +
         QStringLiteral(",\n      \"headers\": {\n        \"Authorization\": ") +
         jsonString(QStringLiteral("Bearer ") + token) + QStringLiteral("\n      }\n    }\n  }\n}");
}

}  // namespace zentu::cloud_texts
