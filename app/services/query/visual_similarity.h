// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// "Find similar" by what the pictures look like: the image featurizer's 8-bit features of every
// item (visual_features_store.cpp), each part of the library in a compact matrix of its own
// (shared/int8_similarity.h), and the items nearest one item by cosine. The search service asks it
// where the picture-search vectors come from a stand-in model, whose vectors say nothing about a
// picture.
//
// The matrices are read off the UI thread and replaced whole: a search runs on a worker over the
// ones it was handed, whatever reload comes meanwhile. At 100,000 items a search takes a few
// milliseconds, and the matrices 51 MB.

#include "app/models/library_part.h"
#include "app/models/visual_features.h"
#include "app/services/query/search_index_read.h"
#include "app/utils/owner_lifetime.h"
#include "app/utils/timer_source.h"
#include "shared/int8_similarity.h"

#include <QHash>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace zentu {

class DatabaseService;

class VisualSimilarity {
 public:
  static constexpr qint64 kReloadDebounceMs = 750;

  // The features of one part of the library, and the row of each item.
  struct Part {
    Int8Vectors rows{512};
    QHash<qint64, std::size_t> rowOfMedia;
  };

  // Empty until the first reload. The store and the timers must outlive the object.
  VisualSimilarity(DatabaseService& database, TimerSource& timers);
  ~VisualSimilarity();
  VisualSimilarity(const VisualSimilarity&) = delete;
  VisualSimilarity& operator=(const VisualSimilarity&) = delete;

  // Whether the item of that part has features. Not the whole library: each side finds its own.
  bool holdsMedia(LibraryPart part, qint64 mediaId) const;
  // The `count` items of the part most like the item, best first, with their cosine; never the
  // item itself. None for an item without features.
  QCoro::Task<std::vector<SearchResult>> findSimilar(LibraryPart part, qint64 mediaId, qint64 count) const;
  // The items of the part most like the item, from the matrix given: the work of findSimilar.
  static std::vector<SearchResult> similarIn(const Part& part, qint64 mediaId, qint64 count);

  // Reads both parts' features anew; on failure the previous matrices stay and the error is thrown.
  QCoro::Task<void> reload();
  // A reload 750 ms after the last call, so that a burst of stored batches reads once; a failure
  // is logged.
  void scheduleReload();
  // Empties the matrices and stops the reload timer.
  void dispose();

  static Part partFrom(const std::vector<VisualFeatures>& features);

 private:
  struct Parts {
    Part publicPart;
    Part privatePart;
  };
  const Part* _part(LibraryPart part) const;

  DatabaseService& _database;
  TimerSource& _timers;
  std::shared_ptr<const Parts> _parts = std::make_shared<const Parts>();
  std::uint64_t _generation = 0;
  std::unique_ptr<Timer> _reloadTimer;
  OwnerLifetime _lifetime;
};

}  // namespace zentu
