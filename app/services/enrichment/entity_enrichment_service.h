// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Keeps the library's extracted entities in step with its captions: a backlog run over every
// visible captioned item not yet through extraction, and a single-item path for a caption that
// has just been stored. Each item's entities replace its earlier ones and mark it extracted,
// also when the caption names nothing.

#include "shared/entity_types.h"

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include <QtGlobal>

#include <cstddef>

#include <functional>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace zentu {

class DatabaseService;

struct EntityEnrichmentCounts {
  qint64 extracted = 0;
  qint64 skipped = 0;  // a blank caption; offered again by the next run

  bool operator==(const EntityEnrichmentCounts&) const = default;
};
struct EntityEnrichmentProgress : EntityEnrichmentCounts {};
struct EntityEnrichmentCompleted : EntityEnrichmentCounts {};
using EntityEnrichmentEvent = std::variant<EntityEnrichmentProgress, EntityEnrichmentCompleted>;

class EntityEnrichmentService {
 public:
  static constexpr qint64 kBatchSize = 500;
  static constexpr qint64 kProgressEvery = 50;
  // Items stored per transaction by the backlog run.
  static constexpr std::size_t kWriteChunk = 100;

  using Extractor = std::function<std::vector<ExtractedEntity>(std::string_view caption)>;

  explicit EntityEnrichmentService(DatabaseService& database, Extractor extractor = {});

  // The backlog, newest first, in batches of 500; progress whenever the extracted count reaches
  // a multiple of 50, then exactly one completion. Items are stored 100 to a transaction, and
  // the run gives way to the event loop after each such chunk. A store failure ends the stream
  // with that error; the chunks stored before it stay.
  QCoro::AsyncGenerator<EntityEnrichmentEvent> run();

  // Extracts and stores one item's entities; the number it now has, or nothing when it has no
  // usable caption (then nothing is written).
  QCoro::Task<std::optional<qint64>> extractSingle(qint64 mediaId);

 private:
  // The entities of an item's caption; none when it has no usable caption.
  std::optional<std::vector<ExtractedEntity>> _extract(qint64 mediaId);
  bool _extractOne(qint64 mediaId);

  DatabaseService& _database;
  Extractor _extractor;
};

}  // namespace zentu
