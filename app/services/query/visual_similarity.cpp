// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/query/visual_similarity.h"

#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/log.h"
#include "app/utils/worker_outcome.h"
#include "shared/visual_feature_input.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace zentu {
namespace {

// Answers "which items look most like this one" from matrices held in memory, one for each of the
// two library parts. reload() reads the stored features away from the caller's thread, turns them
// into rows with partFrom and swaps both matrices in as one shared, unchanging pair. findSimilar
// hands that pair to a worker, so a search and a reload never meet on a matrix being changed. The
// generation number, raised by reload() and dispose(), decides whether a finished read may still
// be installed.
const QString kVisualSimilarityTag = QStringLiteral("similar photos");

}  // namespace

VisualSimilarity::VisualSimilarity(DatabaseService& database, TimerSource& timers)
    : _database(database), _timers(timers) {}

VisualSimilarity::~VisualSimilarity() { _lifetime.end(); }

VisualSimilarity::Part VisualSimilarity::partFrom(const std::vector<VisualFeatures>& features) {
  Part part;
  part.rows.reserve(features.size());
  part.rowOfMedia.reserve(static_cast<qsizetype>(features.size()));
  for (const VisualFeatures& item : features) {
    // Features of another length (a later featurizer's) are not compared with these.
    if (item.vector.size() != kVisualFeatureCount) continue;
    // The row count before the append is the index the new row gets, so this must come first.
    // Skipped items take no row: if the second of three is skipped, the third gets row 1.
    part.rowOfMedia.insert(item.mediaId, part.rows.rows());
    part.rows.append(item.mediaId, item.vector);
  }
  return part;
}

const VisualSimilarity::Part* VisualSimilarity::_part(LibraryPart part) const {
  switch (part) {
    case LibraryPart::publicPart: return &_parts->publicPart;
    case LibraryPart::privatePart: return &_parts->privatePart;
    case LibraryPart::wholeLibrary: break;
  }
  // The whole library has no matrix of its own; the null makes holdsMedia answer false and
  // findSimilar return nothing.
  return nullptr;
}

bool VisualSimilarity::holdsMedia(LibraryPart part, qint64 mediaId) const {
  const Part* rows = _part(part);
  return rows != nullptr && rows->rowOfMedia.contains(mediaId);
}

std::vector<SearchResult> VisualSimilarity::similarIn(const Part& part, qint64 mediaId, qint64 count) {
  const auto found = part.rowOfMedia.constFind(mediaId);
  // A negative count must stop here: cast to std::size_t below, -1 would ask for an enormous
  // number of rows.
  if (found == part.rowOfMedia.cend() || count <= 0) return {};
  std::vector<SearchResult> results;
  for (const SimilarRow& similar : part.rows.mostSimilar(*found, static_cast<std::size_t>(count))) {
    results.push_back(SearchResult{part.rows.ids()[similar.row], similar.cosine, std::nullopt, std::nullopt, std::nullopt});
  }
  return results;
}

QCoro::Task<std::vector<SearchResult>> VisualSimilarity::findSimilar(LibraryPart part, qint64 mediaId,
                                                                     qint64 count) const {
  if (!holdsMedia(part, mediaId)) co_return {};
  // The matrices in use now, kept alive by the worker whatever reload replaces them.
  std::shared_ptr<const Parts> parts = _parts;
  // Points into the pair that `parts` shares. Nothing suspends between copying _parts and this
  // call, so both see the same pair, and holdsMedia has already ruled out null.
  const Part* rows = _part(part);
  std::vector<SearchResult> results = co_await runOnWorkerRethrowing(
      [parts = std::move(parts), rows, mediaId, count] { return similarIn(*rows, mediaId, count); },
      kPromptWorkPriority);
  co_return results;
}

QCoro::Task<void> VisualSimilarity::reload() {
  // Taken before the wait, because the object may be gone after it: the test below asks the watch
  // first and reads _generation only if the object still lives.
  const OwnerLifetime::Watch alive = _lifetime.watch();
  // With two reloads under way, the first holds 1 and the second 2; the first then finds 2 and
  // drops its result, whichever read ends first.
  const std::uint64_t generation = ++_generation;
  std::shared_ptr<const Parts> read = co_await useLibraryOffThread(_database, [](DatabaseService& store) {
    auto parts = std::make_shared<Parts>();
    parts->publicPart = VisualSimilarity::partFrom(store.readVisualFeatures(LibraryPart::publicPart));
    parts->privatePart = VisualSimilarity::partFrom(store.readVisualFeatures(LibraryPart::privatePart));
    return std::shared_ptr<const Parts>(std::move(parts));
  });
  // Only the latest read is installed: a later reload or dispose() made this one stale.
  if (!alive || generation != _generation) co_return;
  _parts = std::move(read);
}

void VisualSimilarity::scheduleReload() {
  // The new timer replaces the pending one, whose destruction cancels it.
  _reloadTimer = _timers.startSingleShot(kReloadDebounceMs, [this] {
    _reloadTimer.reset();
    // The object comes in as a parameter, not a capture: a coroutine keeps its parameters in its
    // frame, while captures would die with this temporary lambda at the first suspension.
    [](VisualSimilarity& self) -> QCoro::Task<void> {
      try {
        co_await self.reload();
      } catch (const std::exception& error) {
        logError(kVisualSimilarityTag, QStringLiteral("reload failed: %1").arg(QString::fromUtf8(error.what())));
      }
    }(*this);
  });
}

// Raising the generation keeps a read in progress from refilling the matrices. They become an
// empty pair, not null, because _part dereferences _parts unchecked.
void VisualSimilarity::dispose() {
  _reloadTimer.reset();
  ++_generation;
  _parts = std::make_shared<const Parts>();
}

}  // namespace zentu
