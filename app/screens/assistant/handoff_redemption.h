// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Turning what an assistant pointed at (a search it ran, its favourites or a collection, a pasted
// handoff code) into a handed-over browse filter for the Home screen. The look-ups read the
// library and change nothing; a failed look-up only lowers the matched count.
//
// Assistants never see private folders, so every look-up here asks for the public part only:
// a hash that happens to match a private photo must not bring it onto the public Home.

#include "app/models/assistant_search.h"
#include "app/models/browse_filter.h"
#include "app/models/remote_result_entry.h"

#include <QString>

#include <map>
#include <variant>
#include <vector>

namespace zentu {

class DatabaseService;

// The label of a search without query text, by the tool that ran it.
QString assistantToolLabel(const QString& toolName);
// The search's query text when it is not empty, else its tool label.
QString assistantSearchTitle(const AssistantSearch& search);

struct PullRedemption {
  std::map<qint64, QString> badges;
  qint64 foundCount = 0;
  std::vector<qint64> mediaIds;
  std::vector<RemoteResultEntry> remoteEntries;
  bool operator==(const PullRedemption&) const = default;
};

// Exact file hashes first; a hash missing here falls back to its fingerprint (same EXIF key,
// at most 10 bits apart, an unambiguous nearest match only); a hash still missing that another
// device of the account holds becomes a remote entry; anything else is dropped.
PullRedemption resolvePullRedemption(DatabaseService& database, const AssistantSearch& search,
                                     const QString& thisDeviceId);

// The filter of a search, labelled with its title.
HandoffBrowseFilter filterForSearch(DatabaseService& database, const AssistantSearch& search,
                                    const QString& thisDeviceId);

// The filter of favourites or a collection: exact hashes only, in the given order.
HandoffBrowseFilter filterForHashes(DatabaseService& database, const QString& label,
                                    const std::vector<QString>& fileHashes);

// The line under the paste field while nothing wrong was pasted, and what it says after a paste
// that cannot be opened.
inline const QString kPasteHint = QStringLiteral("Codes from your assistant start with ZNTU1:");
inline const QString kNotACodeText = QStringLiteral("That isn't a code from your assistant: codes start with ZNTU1:");
inline const QString kIncompleteCodeText = QStringLiteral("That code isn't complete \u2014 paste the whole code.");

// The filter of a pasted handoff code, or the text to show under the paste field (the hint for
// nothing pasted).
std::variant<HandoffBrowseFilter, QString> filterForPastedCode(DatabaseService& database, const QString& pasted);

// "empty" when nothing was found, "partial" when some was, "found" otherwise.
QString redemptionOutcome(qint64 foundCount, qint64 requestedCount);

}  // namespace zentu
