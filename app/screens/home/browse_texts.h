// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The browse road's texts: the results header of a filter, its subtitle, the popovers' empty
// states and rows, the remote cards and the insights card, kept apart so each can be checked
// word for word.

#include "app/models/browse_filter.h"
#include "app/models/library_insights.h"

#include <QString>

namespace zentu::browse_texts {

inline const QString kInsightsTitle = QStringLiteral("Library Insights");
inline const QString kShowInsights = QStringLiteral("Show library insights");
inline const QString kCollapseInsights = QStringLiteral("Collapse library insights");
inline const QString kAskAssistant = QStringLiteral("Explore this with your AI assistant");
inline const QString kAskAssistantPrompt = QStringLiteral(
    "Help me explore my Zentu photo library. Use the MCP tools to surface insights: top locations, who I "
    "photograph most, what trips I've taken, common subjects. Quick-take, no need to list every result.\n");
inline const QString kPromptCopied = QStringLiteral("Prompt copied! Paste in Claude to explore your library.");
inline const QString kFilterHint = QStringLiteral("Filter…");
inline const QString kBackToAssistant = QStringLiteral("Back to Assistant");
inline const QString kOnOtherDevices = QStringLiteral("On your other devices");
inline const QString kOpen = QStringLiteral("Open");
inline const QString kRenameTrip = QStringLiteral("Rename");
inline const QString kRenameTripTitle = QStringLiteral("Rename trip");
inline const QString kTripNameHint = QStringLiteral("Trip name");
inline const QString kRenameTripConfirm = QStringLiteral("Rename");
inline const QString kCancel = QStringLiteral("Cancel");
inline const QString kTripNotRenamed = QStringLiteral("Couldn't rename this trip. Try again.");

// "From your assistant: '<label>'" or "Filtered Results: Trip (<label>)" and the like; a trip
// whose name begins with "Trip" is not named twice.
QString headerTitle(const BrowseFilter& filter);
// "Refined by: \"<query>\"".
QString refinedBy(const QString& query);
// "7 of 10 found on this computer".
QString foundHere(qint64 found, qint64 requested);
// The tile's label: "People", "Locations", "Countries", "Trips".
QString categoryLabel(InsightCategory category);
inline const QString kLoadingItems = QStringLiteral("Loading…");
// What an empty popover says.
QString emptyMessage(InsightCategory category);
// "No matches for \"<text>\"."
QString noMatches(const QString& filterText);
// "1 photo", "3 photos".
QString photoCount(qint64 count);
// What a filter's page says when none of its photos is there to show (all removed, or all in a
// private folder since the filter's list was read): blank tiles would look like a fault.
QString nothingToShow(const BrowseFilter& filter);
// What a filter's page says while its photos are still being read, a while after it was chosen.
QString stillReading(const BrowseFilter& filter);
// The hint of the search field while a filter is in force.
QString searchWithinHint(const QString& label);

// The remote result card's lines for a device label.
QString fullPhotoOn(const QString& deviceLabel);
QString openOn(const QString& deviceLabel);
QString openingOn(const QString& deviceLabel);
QString couldNotReach(const QString& deviceLabel);

}  // namespace zentu::browse_texts
