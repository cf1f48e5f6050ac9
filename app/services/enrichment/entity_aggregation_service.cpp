// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/enrichment/entity_aggregation_service.h"

#include "app/models/entity_cluster.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "app/utils/native_path.h"
#include "app/utils/one_shot_worker.h"
#include "shared/entity_synonyms.h"
#include "shared/entity_types.h"

#include <QHash>

#include <algorithm>
#include <string>
#include <unordered_map>

namespace zentu {
namespace {

struct Group {
  QString entityType;
  QString canonicalName;
  std::vector<qint64> mediaIds;  // as read; sorted and made unique once all are in
};

// A library names the same few hundred things in its hundreds of thousands of entity rows, so
// each distinct (type, text) pair as stored is resolved to its group once and remembered.
struct TransparentHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

class EntityGrouper {
 public:
  void add(qint64 mediaId, std::string_view type, std::string_view text) {
    // The type, a separator no type name holds, and the text: one key for the pair.
    _key.assign(type);
    _key.push_back('\0');
    _key.append(text);
    auto known = _groupOfPair.find(_key);
    if (known == _groupOfPair.end()) known = _groupOfPair.emplace(_key, _resolve(type, text)).first;
    _groups[known->second].mediaIds.push_back(mediaId);
  }

  // The clusters in the order their keys first appeared; an item counts once per cluster, the
  // newest (highest id) is the representative.
  std::vector<EntityClusterDraft> drafts() && {
    std::vector<EntityClusterDraft> drafts;
    drafts.reserve(_groups.size());
    for (Group& group : _groups) {
      std::vector<qint64>& ids = group.mediaIds;
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      EntityClusterDraft draft;
      draft.cluster.entityType = std::move(group.entityType);
      draft.cluster.canonicalName = std::move(group.canonicalName);
      draft.cluster.photoCount = static_cast<qint64>(ids.size());
      draft.cluster.representativeMediaId = ids.back();
      draft.mediaIds = std::move(ids);
      drafts.push_back(std::move(draft));
    }
    return drafts;
  }

 private:
  // The group of a (type, text) pair not seen before, made when its key is new.
  std::size_t _resolve(std::string_view typeBytes, std::string_view textBytes) {
    const QString type = decodeUtf8KeepingBytes(QByteArrayView(typeBytes.data(), static_cast<qsizetype>(typeBytes.size())));
    const QString text = decodeUtf8KeepingBytes(QByteArrayView(textBytes.data(), static_cast<qsizetype>(textBytes.size())));
    const QString key = text.toLower().trimmed();
    // A stored type name the enumeration does not know is looked up as an object.
    const EntityType entityType = entityTypeFromName(type.toStdString()).value_or(EntityType::object);
    const std::optional<std::string_view> canonical = entitySynonym(entityType, key.toStdString());
    const QString name = canonical ? QString::fromUtf8(canonical->data(), static_cast<qsizetype>(canonical->size())) : key;
    const QPair<QString, QString> groupKey(type, name);
    auto found = _groupOf.constFind(groupKey);
    if (found == _groupOf.constEnd()) {
      found = _groupOf.insert(groupKey, _groups.size());
      _groups.push_back(Group{type, name, {}});
    }
    return *found;
  }

  std::vector<Group> _groups;
  QHash<QPair<QString, QString>, std::size_t> _groupOf;
  std::unordered_map<std::string, std::size_t, TransparentHash, std::equal_to<>> _groupOfPair;
  std::string _key;
};

// Stamps the drafts and writes them through `store`, all in one transaction.
EntityAggregationCompleted rebuildClusters(DatabaseService& store, std::vector<EntityClusterDraft> drafts, qint64 now) {
  if (drafts.empty()) {
    store.deleteAllEntityClusters();
    return {};
  }
  qint64 links = 0;
  for (EntityClusterDraft& draft : drafts) {
    draft.cluster.createdAt = now;
    links += static_cast<qint64>(draft.mediaIds.size());
  }
  store.replaceEntityClusters(drafts);
  return {static_cast<qint64>(drafts.size()), links};
}

}  // namespace

EntityAggregationService::EntityAggregationService(DatabaseService& database, const Clock& clock, QThreadPool* pool)
    : _database(database), _clock(clock), _pool(pool) {}

QCoro::AsyncGenerator<EntityAggregationEvent> EntityAggregationService::run() {
  const qint64 nowMs = _clock.nowMs();
  const QString path = _database.path();
  if (path.isEmpty()) {
    // A library in memory (tests) has no other connection to read or write it.
    EntityGrouper grouper;
    _database.forEachPublicMediaEntity(
        [&](qint64 mediaId, std::string_view type, std::string_view text) { grouper.add(mediaId, type, text); });
    co_yield rebuildClusters(_database, std::move(grouper).drafts(), nowMs / 1000);
    co_return;
  }
  // A library in a file is read, grouped and rewritten on a worker through a connection of its
  // own, so the event loop goes on meanwhile: the rewrite of hundreds of thousands of links
  // takes seconds. The worker's store keeps a clock of its own, stopped at the run's start,
  // since this service (and the clock it was given) may go before the worker ends.
  const EntityAggregationCompleted done = co_await runOnWorker(
      [path, nowMs] {
        EntityGrouper grouper;
        DatabaseService::forEachPublicMediaEntityAt(
            path, [&](qint64 mediaId, std::string_view type, std::string_view text) { grouper.add(mediaId, type, text); });
        std::vector<EntityClusterDraft> drafts = std::move(grouper).drafts();
        const ManualClock frozen(nowMs);
        return rebuildClusters(*DatabaseService::_openAtSync(path, frozen), std::move(drafts), nowMs / 1000);
      },
      _pool);
  co_yield done;
}

}  // namespace zentu
