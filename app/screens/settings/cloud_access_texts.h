// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The texts of the Cloud AI Access section that depend on what the service reports: the grace
// line, a token's detail line, the captioning phase and its completion estimate, the connector
// snippet an MCP client is given with a new token, and how many folders are shared.

#include "app/models/api_models.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace zentu::cloud_texts {

// "Cloud data is pending deletion." or "Cloud data will be deleted in <n> day(s)."
QString graceLine(std::optional<qint64> daysRemaining);
// "Created <date> • last used <date>", "Created <date> • never used", ...; empty: no line.
QString tokenDetailLine(const McpTokenSummary& token);
// The calendar date of a service time: its first 10 characters, or "recently" when shorter.
QString serviceDate(const QString& time);
QString phaseLabel(const QString& phase);
// "Estimated completion in about 3 hours." and the like; empty without an estimate.
QString etaLine(const CaptioningProgress& progress, const QDateTime& now);
// How many of the folders that may be shared (every one but the private ones) are: "Sharing 1
// folder.", "Sharing 2 of 3 folders.", "Sharing both folders.", "Not sharing your folder.", ...
QString folderSharingLine(qint64 sharing, qint64 shareable);
// The snippet an MCP client pastes to reach the library through the cloud with this token.
QString cloudMcpConfigJson(const QString& connectorUrl, const QString& token);

}  // namespace zentu::cloud_texts
