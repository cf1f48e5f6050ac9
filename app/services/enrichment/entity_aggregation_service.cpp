#include "app/services/enrichment/entity_aggregation_service.h"

#include "app/models/entity_cluster.h"
#include "app/services/library/database_service.h"
#include "app/utils/clock.h"
#include "shared/entity_synonyms.h"
#include "shared/entity_types.h"

#include <QHash>

#include <set>

namespace zentu {
namespace {

struct Group {
  QString entityType;
  QString canonicalName;
  std::set<qint64> mediaIds;  // an item counts once per group
};

}  // namespace

EntityAggregationService::EntityAggregationService(DatabaseService& database, const Clock& clock)
    : _database(database), _clock(clock) {}

QCoro::AsyncGenerator<EntityAggregationEvent> EntityAggregationService::run() {
  const std::vector<PublicEntityRow> rows = _database.getAllPublicMediaEntities();
  if (rows.empty()) {
    _database.deleteAllEntityClusters();
    co_yield EntityAggregationCompleted{};
    co_return;
  }
  // Groups in the order their keys first appear.
  std::vector<Group> groups;
  QHash<QPair<QString, QString>, std::size_t> groupOf;
  for (const PublicEntityRow& row : rows) {
    const QString key = row.entityText.toLower().trimmed();
    // A stored type name the enumeration does not know is looked up as an object.
    const EntityType type = entityTypeFromName(row.entityType.toStdString()).value_or(EntityType::object);
    const std::optional<std::string_view> canonical = entitySynonym(type, key.toStdString());
    const QString name = canonical ? QString::fromUtf8(canonical->data(), static_cast<qsizetype>(canonical->size())) : key;
    const QPair<QString, QString> groupKey(row.entityType, name);
    auto found = groupOf.constFind(groupKey);
    if (found == groupOf.constEnd()) {
      found = groupOf.insert(groupKey, groups.size());
      groups.push_back(Group{row.entityType, name, {}});
    }
    groups[*found].mediaIds.insert(row.mediaId);
  }
  const qint64 now = _clock.nowSeconds();
  std::vector<EntityClusterDraft> drafts;
  drafts.reserve(groups.size());
  qint64 links = 0;
  for (const Group& group : groups) {
    EntityClusterDraft draft;
    draft.cluster.entityType = group.entityType;
    draft.cluster.canonicalName = group.canonicalName;
    draft.cluster.photoCount = static_cast<qint64>(group.mediaIds.size());
    draft.cluster.representativeMediaId = *group.mediaIds.rbegin();
    draft.cluster.createdAt = now;
    draft.mediaIds.assign(group.mediaIds.begin(), group.mediaIds.end());
    links += static_cast<qint64>(draft.mediaIds.size());
    drafts.push_back(std::move(draft));
  }
  _database.replaceEntityClusters(drafts);
  co_yield EntityAggregationCompleted{static_cast<qint64>(drafts.size()), links};
}

}  // namespace zentu
