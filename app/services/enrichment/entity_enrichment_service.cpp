// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/enrichment/entity_enrichment_service.h"

#include "app/services/library/database_service.h"
#include "app/utils/next_loop_turn.h"
#include "shared/entity_extractor.h"

#include <QSet>

#include <algorithm>

namespace zentu {

EntityEnrichmentService::EntityEnrichmentService(DatabaseService& database, Extractor extractor)
    : _database(database), _extractor(extractor ? std::move(extractor) : Extractor(extractEntitiesFromCaption)) {}

std::optional<std::vector<ExtractedEntity>> EntityEnrichmentService::_extract(qint64 mediaId) {
  const std::optional<QString> caption = _database.getCaption(mediaId);
  if (!caption || caption->trimmed().isEmpty()) return std::nullopt;
  const QByteArray text = caption->toUtf8();
  return _extractor(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}

bool EntityEnrichmentService::_extractOne(qint64 mediaId) {
  std::optional<std::vector<ExtractedEntity>> entities = _extract(mediaId);
  if (!entities) return false;
  _database.insertEntities(mediaId, *entities);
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
    // The items of a chunk are written in one transaction: a write to disk per item would cost
    // more than everything else the run does. The progress the chunk reached is reported once it
    // is stored, in the order the items reached it.
    for (std::size_t first = 0; first < batch.size(); first += kWriteChunk) {
      std::vector<std::pair<qint64, std::vector<ExtractedEntity>>> extracted;
      std::vector<EntityEnrichmentCounts> reached;
      for (std::size_t i = first; i < std::min(batch.size(), first + kWriteChunk); ++i) {
        if (std::optional<std::vector<ExtractedEntity>> entities = _extract(batch[i])) {
          extracted.emplace_back(batch[i], std::move(*entities));
          ++counts.extracted;
        } else {
          skippedIds.insert(batch[i]);
          ++counts.skipped;
        }
        if (counts.extracted > 0 && counts.extracted % kProgressEvery == 0) reached.push_back(counts);
      }
      if (!extracted.empty()) _database.insertEntitiesOfMany(extracted);
      for (const EntityEnrichmentCounts& progress : reached) co_yield EntityEnrichmentProgress{progress};
      co_await NextLoopTurn{};
    }
  }
  co_yield EntityEnrichmentCompleted{counts};
}

QCoro::Task<std::optional<qint64>> EntityEnrichmentService::extractSingle(qint64 mediaId) {
  if (!_extractOne(mediaId)) co_return std::nullopt;
  co_return static_cast<qint64>(_database.getEntitiesForMedia(mediaId).size());
}

}  // namespace zentu
