// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/assistant/handoff_redemption.h"

#include "app/services/library/database_service.h"
#include "shared/handoff_code.h"

namespace zentu {

namespace {

// Ids in the order of the keys asked for; a key counts as matched when it gave at least one id.
HandoffBrowseFilter collect(const QString& label, const std::vector<QString>& keys,
                            const std::map<QString, std::vector<qint64>>& idsByKey) {
  HandoffBrowseFilter filter;
  filter.label = label;
  // Counts the keys as given, so a key listed twice counts twice here. Three keys that give ids 7
  // and 8, nothing, and 9 make mediaIds 7, 8, 9 with a foundCount of 2 out of 3.
  filter.requestedCount = static_cast<qint64>(keys.size());
  for (const QString& key : keys) {
    const auto found = idsByKey.find(key);
    // A key absent from the map and a key with an empty list are both misses: they add no ids and
    // leave foundCount alone.
    if (found == idsByKey.end() || found->second.empty()) continue;
    filter.mediaIds.insert(filter.mediaIds.end(), found->second.begin(), found->second.end());
    ++filter.foundCount;
  }
  return filter;
}

// Gives at most one id for a hash the exact look-up missed, and nothing when the search carries no
// fingerprint for it.
std::vector<qint64> fingerprintCandidates(DatabaseService& database, const AssistantSearch& search,
                                          const QString& hash) {
  const auto fingerprint = search.fingerprints.find(hash);
  if (fingerprint == search.fingerprints.end()) return {};
  // The tie check below compares just the first two matches, so it relies on them coming nearest
  // first. Distances 3 and 5 give the first match; 3 and 3 give none.
  const std::vector<FingerprintMatch> matches = database.getMediaIdsByFingerprint(
      fingerprint->second.phash, fingerprint->second.exifKey, MediaScope::publicOnly);
  if (matches.empty()) return {};
  // Two photos equally near are two different guesses: taking either could show the wrong one.
  if (matches.size() >= 2 && matches[1].distance <= matches[0].distance) return {};
  return {matches[0].id};
}

}  // namespace

// The table is built on the first call and kept. A tool it doesn't list still gets a general
// label, so a card is not left without a title.
QString assistantToolLabel(const QString& toolName) {
  static const std::map<QString, QString> labels{
      {QStringLiteral("search_photos"), QStringLiteral("Assistant search")},
      {QStringLiteral("query_media"), QStringLiteral("Filtered photos")},
      {QStringLiteral("list_recent_photos"), QStringLiteral("Recent photos")},
      {QStringLiteral("get_photos_by_location"), QStringLiteral("Photos near a location")},
      {QStringLiteral("find_similar"), QStringLiteral("Similar photos")},
  };
  const auto found = labels.find(toolName);
  return found != labels.end() ? found->second : QStringLiteral("Assistant results");
}

QString assistantSearchTitle(const AssistantSearch& search) {
  if (search.queryText && !search.queryText->isEmpty()) return *search.queryText;
  return assistantToolLabel(search.toolName);
}

// Walks the hashes in the search's order and puts each one in one of three places: local media
// ids, a remote entry, or nowhere. Remote entries don't raise foundCount, which counts only hashes
// matched in this library.
PullRedemption resolvePullRedemption(DatabaseService& database, const AssistantSearch& search,
                                     const QString& thisDeviceId) {
  // One query answers for the whole list; the slower fingerprint query then runs only for hashes
  // that came back without an id.
  const std::map<QString, std::vector<qint64>> exact =
      database.getMediaIdsByHashes(search.fileHashes, MediaScope::publicOnly);
  PullRedemption redemption;
  for (const QString& hash : search.fileHashes) {
    std::vector<qint64> candidates;
    if (const auto found = exact.find(hash); found != exact.end()) candidates = found->second;
    if (candidates.empty()) candidates = fingerprintCandidates(database, search, hash);

    std::optional<PhotoAvailability> availability;
    if (const auto found = search.availability.find(hash); found != search.availability.end()) {
      availability = found->second;
    }

    if (candidates.empty()) {
      // Without a logical photo id there is nothing to name the photo by on another device, so the
      // hash is dropped even if devices are listed.
      if (!availability || !availability->logicalPhotoId || availability->logicalPhotoId->isEmpty()) continue;
      RemoteResultEntry entry{*availability->logicalPhotoId, {}};
      for (const AvailabilityDevice& device : availability->devices) {
        if (device.deviceId != thisDeviceId) entry.devices.push_back(device);
      }
      // When this device is the only one listed, the photo was not found where it was said to be,
      // and an entry without devices would lead nowhere.
      if (!entry.devices.empty()) redemption.remoteEntries.push_back(std::move(entry));
      continue;
    }

    redemption.mediaIds.insert(redemption.mediaIds.end(), candidates.begin(), candidates.end());
    // Counts the hash, not its ids: a file kept in two places adds two ids but one match, so
    // foundCount stays comparable with the number of hashes asked for.
    ++redemption.foundCount;
    if (const std::optional<QString> badge = availabilityBadge(availability, thisDeviceId)) {
      // Every copy of the file gets the same badge, because the availability is known per hash.
      for (const qint64 id : candidates) redemption.badges[id] = *badge;
    }
  }
  return redemption;
}

HandoffBrowseFilter filterForSearch(DatabaseService& database, const AssistantSearch& search,
                                    const QString& thisDeviceId) {
  // The result is a local that is not read again, so its lists can be moved into the filter rather
  // than copied.
  PullRedemption redemption = resolvePullRedemption(database, search, thisDeviceId);
  HandoffBrowseFilter filter;
  filter.label = assistantSearchTitle(search);
  filter.mediaIds = std::move(redemption.mediaIds);
  filter.foundCount = redemption.foundCount;
  filter.requestedCount = static_cast<qint64>(search.fileHashes.size());
  filter.badges = std::move(redemption.badges);
  filter.remoteEntries = std::move(redemption.remoteEntries);
  return filter;
}

HandoffBrowseFilter filterForHashes(DatabaseService& database, const QString& label,
                                    const std::vector<QString>& fileHashes) {
  return collect(label, fileHashes, database.getMediaIdsByHashes(fileHashes, MediaScope::publicOnly));
}

// Holds the filter when the code decodes, even if no photo matches it, and a text when there is
// nothing to open. Callers tell the two apart by the variant's alternative.
std::variant<HandoffBrowseFilter, QString> filterForPastedCode(DatabaseService& database, const QString& pasted) {
  const QString text = pasted.trimmed();
  if (text.isEmpty()) return kPasteHint;
  std::vector<std::string> decoded;
  try {
    decoded = decodeHandoffCode(text.toStdString());
  } catch (const HandoffCodeDecodeError&) {
    // The decoder's reason is for a developer; the user needs to know what to do next.
    if (!text.contains(QStringLiteral("ZNTU1:"))) return kNotACodeText;
    return kIncompleteCodeText;
  }
  std::vector<QString> prefixes;
  prefixes.reserve(decoded.size());
  for (const std::string& prefix : decoded) prefixes.push_back(QString::fromStdString(prefix));
  // The decoded prefixes serve as the keys, so the photos keep the code's order and each prefix
  // that matches counts once, however many files share it.
  return collect(QStringLiteral("Pasted code"), prefixes,
                 database.getMediaIdsByHashPrefixes(prefixes, MediaScope::publicOnly));
}

QString redemptionOutcome(qint64 foundCount, qint64 requestedCount) {
  // Tested first so that 0 of 0 is "empty" and not "found". After it, 2 of 3 is "partial" and 3 of
  // 3 is "found".
  if (foundCount == 0) return QStringLiteral("empty");
  if (foundCount < requestedCount) return QStringLiteral("partial");
  return QStringLiteral("found");
}

}  // namespace zentu
