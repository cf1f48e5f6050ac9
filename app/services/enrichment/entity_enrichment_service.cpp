#include "app/services/enrichment/entity_enrichment_service.h"

#include "app/services/library/database_service.h"
#include "app/utils/next_loop_turn.h"
#include "shared/entity_extractor.h"

#include <QSet>

#include <algorithm>

namespace zentu {

EntityEnrichmentService::EntityEnrichmentService(DatabaseService& database, Extractor extractor)
    : _database(database), _extractor(extractor ? std::move(extractor) : Extractor(extractEntitiesFromCaption)) {}

bool EntityEnrichmentService::_extractOne(qint64 mediaId) {
  const std::optional<QString> caption = _database.getCaption(mediaId);
  if (!caption || caption->trimmed().isEmpty()) return false;
  const QByteArray text = caption->toUtf8();
  _database.insertEntities(mediaId, _extractor(std::string_view(text.constData(), static_cast<std::size_t>(text.size()))));
  return true;
}

QCoro::AsyncGenerator<EntityEnrichmentEvent> EntityEnrichmentService::run() {
  QSet<qint64> skippedIds;
  EntityEnrichmentCounts counts;
  for (;;) {
    // Asking for as many more as were skipped keeps blank captions from starving the batch.
    std::vector<qint64> batch = _database.getMediaMissingEntityExtraction(kBatchSize + skippedIds.size());
    std::erase_if(batch, [&](qint64 id) { return skippedIds.contains(id); });
    if (batch.size() > static_cast<std::size_t>(kBatchSize)) batch.resize(kBatchSize);
    if (batch.empty()) break;
    for (qint64 id : batch) {
      if (_extractOne(id)) {
        ++counts.extracted;
      } else {
        skippedIds.insert(id);
        ++counts.skipped;
      }
      if (counts.extracted > 0 && counts.extracted % kProgressEvery == 0) {
        co_yield EntityEnrichmentProgress{counts};
        co_await NextLoopTurn{};
      }
    }
  }
  co_yield EntityEnrichmentCompleted{counts};
}

QCoro::Task<std::optional<qint64>> EntityEnrichmentService::extractSingle(qint64 mediaId) {
  if (!_extractOne(mediaId)) co_return std::nullopt;
  co_return static_cast<qint64>(_database.getEntitiesForMedia(mediaId).size());
}

}  // namespace zentu
