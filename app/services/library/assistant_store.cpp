// SPDX-License-Identifier: GPL-3.0-or-later
// What AI assistants did with the library: the searches they ran locally, the local copy of the
// favourites and collections they keep in the cloud, and the look-ups that turn file hashes,
// hash prefixes and perceptual fingerprints back into media ids.
//
// The readers of the screens never fail on a broken select (an empty list is shown instead);
// the look-ups never fail at all, since a redemption with fewer matches is still useful.

#include "app/services/library/text_list_json.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/log.h"

#include <QDateTime>

#include <algorithm>
#include <bit>

namespace zentu {
namespace {

const QString kAssistantTag = QStringLiteral("assistant");
// How many searches are listed. How many the table keeps is a limit of its own, kLocalSearchKeep.
constexpr qint64 kLocalSearchLimit = 30;
// How many of the 64 bits may differ, bound included: a distance of 10 matches, 11 does not.
constexpr int kMaxFingerprintDistance = 10;

// A table name cannot be bound as a parameter, so it is put into the SQL text. Only these two
// literals can come out, so no caller's text gets in that way. Every scope but publicOnly reads
// the whole of media.
QString mediaSource(MediaScope scope) {
  return scope == MediaScope::publicOnly ? QStringLiteral("public_media") : QStringLiteral("media");
}

// The file hashes of a stored search: a JSON list whose text elements count; anything else,
// including text that is not JSON, gives no hashes.
std::vector<QString> _decodeHashList(const std::optional<QString>& text) {
  return text ? model_json::storedTextList(*text) : std::vector<QString>{};
}

// The stored time is whole seconds, so the milliseconds are zero: 0 gives
// "1970-01-01T00:00:00.000Z".
QString isoUtcText(qint64 seconds) {
  return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODateWithMs);
}

// Runs a select whose failure the caller turns into an empty answer; the rows are mapped
// afterwards, outside the guard, so a stored value of the wrong kind still reaches the caller.
std::optional<std::vector<SqlRow>> guardedRows(Connection& db, const QString& sql, const std::vector<SqlValue>& parameters,
                                               const QString& what) {
  // Preparing, binding and stepping all lie inside the guard. The caller can tell the results
  // apart: nullopt is a failed select, an empty vector a select that found nothing.
  try {
    Statement st(db, sql);
    st.bindList(parameters);
    return st.allRows();
  } catch (const DatabaseException& error) {
    logError(kAssistantTag, QStringLiteral("reading %1 failed: %2").arg(what, error.message()));
    return std::nullopt;
  }
}

}  // namespace

// ---- assistant searches

std::vector<AssistantSearch> DatabaseService::getLocalAssistantSearches() {
  // created_at counts whole seconds, so several searches can share one; the higher id, the later
  // insert, then comes first.
  const auto rows = guardedRows(_db,
                                QStringLiteral("SELECT id, tool_name, query_text, file_hashes, result_count, created_at "
                                               "FROM local_assistant_searches ORDER BY created_at DESC, id DESC LIMIT ?"),
                                {kLocalSearchLimit}, QStringLiteral("local assistant searches"));
  if (!rows) return {};
  std::vector<AssistantSearch> searches;
  searches.reserve(rows->size());
  for (const SqlRow& row : *rows) {
    AssistantSearch search;
    // A missing tool name becomes an empty string, while a missing query text stays nullopt, so
    // that a search without a text can be told from one with an empty text.
    search.toolName = row.text(QStringLiteral("tool_name")).value_or(QString());
    search.queryText = row.text(QStringLiteral("query_text"));
    search.resultCount = row.integer(QStringLiteral("result_count")).value_or(0);
    search.createdAt = isoUtcText(row.integer(QStringLiteral("created_at")).value_or(0));
    search.fileHashes = _decodeHashList(row.text(QStringLiteral("file_hashes")));
    searches.push_back(std::move(search));
  }
  return searches;
}

void DatabaseService::recordLocalAssistantSearch(const QString& toolName, const std::optional<QString>& queryText,
                                                 const std::vector<QString>& fileHashes, qint64 resultCount) {
  // The log is no part of the library context: an assistant's next search finds the context
  // kept rather than reading it again (hundreds of milliseconds at a million items).
  _writeOutsideLibraryContext([&] {
    // Insert and prune land together or not at all, so the table is not left above its limit by a
    // prune that failed.
    runInTransaction([&] {
      Statement insert(_db, QStringLiteral("INSERT INTO local_assistant_searches "
                                           "(tool_name, query_text, file_hashes, result_count, created_at) "
                                           "VALUES (?, ?, ?, ?, ?)"));
      insert.bindAll(toolName, queryText, textListJson(fileHashes), resultCount, _clock.nowSeconds());
      insert.run();
      // Ranks the rows by the same order as getLocalAssistantSearches, so what goes is the end of
      // that list. The row just inserted is counted among those kept.
      Statement prune(_db, QStringLiteral("DELETE FROM local_assistant_searches WHERE id NOT IN "
                                          "(SELECT id FROM local_assistant_searches ORDER BY created_at DESC, id DESC "
                                          "LIMIT ?)"));
      prune.bindAll(kLocalSearchKeep);
      prune.run();
    });
  });
}

// ---- organization

void DatabaseService::replaceAssistantOrganization(const AssistantOrganization& organization) {
  // The old copy is replaced as a whole: a failure at any row rolls back the deletes too, and the
  // previous favourites and collections stay. An empty organization simply clears the three
  // tables.
  runInTransaction([&] {
    // Items go before the collections they point to, and below each collection is written before
    // its items, so no item is ever without its collection on the way.
    execSql(_db.handle(), QStringLiteral("DELETE FROM assistant_collection_items"));
    execSql(_db.handle(), QStringLiteral("DELETE FROM assistant_collections"));
    execSql(_db.handle(), QStringLiteral("DELETE FROM assistant_favorites"));

    // The three statements are prepared once and run again for each row. With OR REPLACE, an entry
    // that repeats a unique key takes the place of the earlier one instead of failing the whole
    // replacement.
    Statement favorite(_db, QStringLiteral("INSERT OR REPLACE INTO assistant_favorites (file_hash, created_at) VALUES (?, ?)"));
    Statement collection(_db, QStringLiteral(
                                  "INSERT OR REPLACE INTO assistant_collections (cloud_id, name, created_at) VALUES (?, ?, ?)"));
    Statement item(_db, QStringLiteral("INSERT OR REPLACE INTO assistant_collection_items "
                                       "(cloud_collection_id, file_hash, added_at) VALUES (?, ?, ?)"));

    for (const AssistantFavorite& entry : organization.favorites) {
      // SQLite takes no new values on a statement that has been stepped until it is reset.
      favorite.reset();
      favorite.bindAll(entry.fileHash, entry.createdAt);
      favorite.run();
    }
    for (const AssistantCollection& entry : organization.collections) {
      collection.reset();
      collection.bindAll(entry.collectionId, entry.name, entry.createdAt);
      collection.run();
      for (const AssistantCollectionItem& member : entry.items) {
        item.reset();
        // The link comes from the enclosing collection, since the member itself is only asked for
        // its hash and its date.
        item.bindAll(entry.collectionId, member.fileHash, member.addedAt);
        item.run();
      }
    }
  });
}

std::vector<AssistantFavorite> DatabaseService::getAssistantFavorites() {
  // SQLite sorts NULL as the smallest value, so in this descending order favourites without a date
  // come last. The hash settles ties and keeps the order the same from one read to the next.
  const auto rows = guardedRows(
      _db, QStringLiteral("SELECT file_hash, created_at FROM assistant_favorites ORDER BY created_at DESC, file_hash ASC"),
      {}, QStringLiteral("assistant favorites"));
  if (!rows) return {};
  std::vector<AssistantFavorite> favorites;
  favorites.reserve(rows->size());
  for (const SqlRow& row : *rows) {
    favorites.push_back(AssistantFavorite{row.text(QStringLiteral("file_hash")).value_or(QString()),
                                          row.text(QStringLiteral("created_at"))});
  }
  return favorites;
}

std::vector<AssistantCollection> DatabaseService::getAssistantCollections() {
  // Collections and items are read by two selects and joined in memory, so a collection without
  // items still appears.
  const auto collectionRows =
      guardedRows(_db, QStringLiteral("SELECT cloud_id, name, created_at FROM assistant_collections ORDER BY cloud_id DESC"),
                  {}, QStringLiteral("assistant collections"));
  if (!collectionRows) return {};
  const auto itemRows = guardedRows(_db,
                                    QStringLiteral("SELECT cloud_collection_id, file_hash, added_at FROM "
                                                   "assistant_collection_items ORDER BY cloud_collection_id, file_hash"),
                                    {}, QStringLiteral("assistant collection items"));
  // If only the items cannot be read, the whole answer is empty; otherwise every collection would
  // look as if it had been emptied.
  if (!itemRows) return {};

  std::map<qint64, std::vector<AssistantCollectionItem>> itemsByCollection;
  for (const SqlRow& row : *itemRows) {
    // Rows are appended as they come, so each group keeps the select's order by file hash.
    itemsByCollection[row.integer(QStringLiteral("cloud_collection_id")).value_or(0)].push_back(
        AssistantCollectionItem{row.text(QStringLiteral("file_hash")).value_or(QString()),
                                row.text(QStringLiteral("added_at"))});
  }

  std::vector<AssistantCollection> collections;
  collections.reserve(collectionRows->size());
  for (const SqlRow& row : *collectionRows) {
    AssistantCollection collection;
    collection.collectionId = row.integer(QStringLiteral("cloud_id")).value_or(0);
    collection.name = row.text(QStringLiteral("name")).value_or(QString());
    collection.createdAt = row.text(QStringLiteral("created_at"));
    // The group is moved out rather than copied. A collection without a group keeps its empty
    // list, and items whose collection has no row are left out.
    if (auto found = itemsByCollection.find(collection.collectionId); found != itemsByCollection.end()) {
      collection.items = std::move(found->second);
    }
    collections.push_back(std::move(collection));
  }
  return collections;
}

// ---- look-ups

std::map<QString, std::vector<qint64>> DatabaseService::getMediaIdsByHashes(const std::vector<QString>& fileHashes,
                                                                            MediaScope scope) {
  std::map<QString, std::vector<qint64>> idsByHash;
  if (fileHashes.empty()) return idsByHash;
  // Gives every hash asked for an entry, so one without media comes back with an empty list rather
  // than missing. A hash asked for twice has one entry: for A, A, B with A on media 4 and 9, the
  // result is A: 4, 9 and B: none.
  for (const QString& hash : fileHashes) idsByHash[hash];
  try {
    // The hashes travel as one JSON parameter that json_each unfolds, so their number is not
    // bounded by SQLite's limit on bound parameters.
    Statement st(_db, QStringLiteral("SELECT id, file_hash FROM %1 WHERE file_hash IN (SELECT value FROM json_each(?)) "
                                     "ORDER BY id")
                          .arg(mediaSource(scope)));
    st.bindAll(textListJson(fileHashes));
    while (st.step()) {
      if (st.isNull(0) || st.isNull(1)) continue;
      // Looked up with find, so that the result holds no key the caller did not ask for.
      const auto entry = idsByHash.find(st.columnText(1));
      if (entry != idsByHash.end()) entry->second.push_back(st.columnInt64(0));
    }
  } catch (const DatabaseException& error) {
    // Ids read before the failure stay in the result.
    logError(kAssistantTag, QStringLiteral("looking up media by file hash failed: %1").arg(error.message()));
  }
  return idsByHash;
}

// File hashes are lower-case hexadecimal, so the range [prefix, prefix + "g") holds exactly the
// hashes that begin with the prefix, and the index on file_hash serves it.
std::map<QString, std::vector<qint64>> DatabaseService::getMediaIdsByHashPrefixes(const std::vector<QString>& prefixes,
                                                                                 MediaScope scope) {
  std::map<QString, std::vector<qint64>> idsByPrefix;
  // As with whole hashes, each prefix has an entry even if nothing matches.
  for (const QString& prefix : prefixes) idsByPrefix[prefix];
  for (const QString& prefix : prefixes) {
    // The range of an empty prefix would run from "" to "g" and take in every hash. It is skipped
    // and keeps its empty list.
    if (prefix.isEmpty()) continue;
    // Guarded prefix by prefix: a failure costs that prefix its matches, and the others are still
    // looked up.
    try {
      Statement st(_db, QStringLiteral("SELECT id FROM %1 WHERE file_hash >= ? AND file_hash < ? ORDER BY id")
                            .arg(mediaSource(scope)));
      // For "ab" the range is from "ab" up to, but without, "abg": "ab0…" and "abff…" lie inside,
      // "ac…" lies beyond. The prefix has to be lower case like the hashes.
      st.bindAll(prefix, prefix + u'g');
      std::vector<qint64> ids;
      while (st.step()) {
        if (!st.isNull(0)) ids.push_back(st.columnInt64(0));
      }
      // Stored only once all rows are read, so a prefix that fails midway has no partial list. The
      // list is assigned, not appended, so a prefix given twice does not double its ids.
      if (!ids.empty()) idsByPrefix[prefix] = std::move(ids);
    } catch (const DatabaseException& error) {
      logError(kAssistantTag, QStringLiteral("looking up media by hash prefix failed: %1").arg(error.message()));
    }
  }
  return idsByPrefix;
}

std::vector<FingerprintMatch> DatabaseService::getMediaIdsByFingerprint(std::optional<qint64> phash,
                                                                       const std::optional<QString>& exifKey,
                                                                       MediaScope scope) {
  // Both parts are required. An empty key counts as none, as it would otherwise match every row
  // stored with an empty key.
  if (!phash || !exifKey || exifKey->isEmpty()) return {};
  std::vector<FingerprintMatch> matches;
  try {
    // The equal key narrows the rows in SQL; the distance is then worked out here for each row
    // left.
    Statement st(_db, QStringLiteral("SELECT id, phash FROM %1 WHERE exif_key = ? AND phash IS NOT NULL ORDER BY id")
                          .arg(mediaSource(scope)));
    st.bindAll(*exifKey);
    while (st.step()) {
      const SqlRow row = st.row();
      const qint64 stored = row.integer(QStringLiteral("phash")).value_or(0);
      // XOR leaves a 1 wherever the two fingerprints differ, and popcount counts them: 1011 and
      // 0110 give 1101, a distance of 3. The cast is needed because std::popcount takes unsigned
      // types only.
      const int distance = std::popcount(static_cast<quint64>(stored ^ *phash));
      if (distance <= kMaxFingerprintDistance) {
        matches.push_back(FingerprintMatch{distance, row.integer(QStringLiteral("id")).value_or(0)});
      }
    }
  } catch (const DatabaseException& error) {
    logError(kAssistantTag, QStringLiteral("looking up media by fingerprint failed: %1").arg(error.message()));
    // Unlike the look-ups by hash, this drops the matches found before the failure.
    return {};
  }
  // Closest first. The stable sort keeps the select's id order among equals: ids 3, 5 and 8 at
  // distances 4, 0 and 4 come out as 5, 3, 8.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const FingerprintMatch& a, const FingerprintMatch& b) { return a.distance < b.distance; });
  return matches;
}

}  // namespace zentu
