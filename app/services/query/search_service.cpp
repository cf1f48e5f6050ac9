// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/query/search_service.h"

#include "app/services/library/database_service.h"
#include "app/services/library/library_reader.h"
#include "app/services/library/off_thread_library.h"
#include "app/services/query/id_marks.h"
#include "app/services/query/search_index_loader.h"
#include "app/services/query/visual_similarity.h"
#include "app/utils/log.h"
#include "app/utils/worker_outcome.h"
#include "shared/vector_blob.h"

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace zentu {
namespace {

const QString kSearchServiceTag = QStringLiteral("search");

}  // namespace

// ---- loading

QCoro::Task<std::unique_ptr<SearchService>> SearchService::load(DatabaseService& database, QueryEncoder queryEncoder,
                                                                 TimerSource& timers, LibraryReader* reader) {
  auto service =
      std::make_unique<SearchService>(database, std::move(queryEncoder), timers, database.getActiveModelId(), reader);
  SearchIndexLoad read = co_await _readRows(database, service->_modelId, LibraryPart::publicPart, std::nullopt);
  QSet<qint64> videoMediaIds = co_await _readVideoMediaIds(database);
  co_await service->_install(std::move(read), std::move(videoMediaIds));
  co_return service;
}

SearchService::SearchService(DatabaseService& database, QueryEncoder queryEncoder, TimerSource& timers,
                             QString modelId, LibraryReader* reader)
    : _database(database),
      _queryEncoder(std::move(queryEncoder)),
      _timers(timers),
      _modelId(std::move(modelId)),
      _reader(reader) {}

SearchService::~SearchService() { _lifetime.end(); }

QCoro::Task<SearchIndexLoad> SearchService::_readRows(DatabaseService& database, QString modelId, LibraryPart part,
                                                      std::optional<ShownSearchIndex> shown) {
  const QString path = database.path();
  if (path.isEmpty()) {
    // A library in memory has no second connection and no place for a file: the part's rows are
    // coded here, one at a time.
    SearchIndexLoad read;
    std::vector<float> values;
    database.readEmbeddingBlobsForModel(modelId, part == LibraryPart::privatePart,
                                        [&](qint64 mediaId, qint64 timestampMs, std::span<const std::byte> blob) {
                                          values.resize(vectorBlobValueCount(blob.size()));
                                          decodeVectorBlobInto(blob, values);
                                          read.rows.append(mediaId, timestampMs, values);
                                        });
    read.sides.assign(read.rows.rows(), rowSideOf(part));
    co_return read;
  }
  // Shared, not copied, on its way back from the worker: the rows are hundreds of megabytes.
  const std::shared_ptr<const ShownSearchIndex> shownCopy =
      shown ? std::make_shared<const ShownSearchIndex>(std::move(*shown)) : nullptr;
  const std::shared_ptr<SearchIndexLoad> load = co_await runOnWorkerRethrowing([path, modelId, shownCopy] {
    return std::make_shared<SearchIndexLoad>(loadSearchIndex(path, modelId, shownCopy.get()));
  });
  if (load->sweptWrites > 0) {
    logInfo(kSearchServiceTag, QStringLiteral("removed %1 half-written file(s) that ended programs left beside the library")
                                   .arg(load->sweptWrites));
  }
  if (const std::optional<QString> damage = searchVectorFileDamage(load->fileState)) {
    logError(kSearchServiceTag,
             QStringLiteral("the search vectors' file was %1; it is built again from the stored vectors").arg(*damage));
  }
  if (load->writeFailure) {
    logError(kSearchServiceTag, QStringLiteral("the search vectors' file was not kept: %1").arg(*load->writeFailure));
  }
  co_return std::move(*load);
}

QCoro::Task<QSet<qint64>> SearchService::_readVideoMediaIds(DatabaseService& database) {
  // Tens of thousands of ids on a large library: read on a worker's connection.
  QSet<qint64> ids = co_await useLibraryOffThread(
      database,
      [](DatabaseService& store) {
        const std::vector<qint64> read = store.getVideoMediaIds();
        return QSet<qint64>(read.begin(), read.end());
      },
      {.priority = kPromptWorkPriority});
  co_return ids;
}

namespace {

// Makes `rows` what `read` says, with each row's video mark and the counts of each part.
void applyToRows(SearchIndexRows& rows, SearchIndexLoad read, QSet<qint64> videoMediaIds) {
  applySearchIndexLoad(rows.matrix, rows.sides, std::move(read));
  const auto& mediaIds = rows.matrix.mediaIds();
  const IdMarks videos(videoMediaIds);
  rows.isVideo.assign(rows.matrix.rows(), 0);
  for (std::size_t r = 0; r < rows.isVideo.size(); ++r) rows.isVideo[r] = videos.contains(mediaIds[r]) ? 1 : 0;
  rows.publicRows = static_cast<std::size_t>(std::count(rows.sides.begin(), rows.sides.end(), RowSide::publicPart));
  rows.privateRows = static_cast<std::size_t>(std::count(rows.sides.begin(), rows.sides.end(), RowSide::privatePart));
  rows.videoMediaIds = std::move(videoMediaIds);
}

}  // namespace

QCoro::Task<void> SearchService::_install(SearchIndexLoad read, QSet<qint64> videoMediaIds) {
  const OwnerLifetime::Watch alive = _lifetime.watch();
  const std::uint64_t generation = _readGeneration;
  // A library in memory is read whole each time; its state is never compared.
  std::optional<SearchIndexState> state;
  if (!_database.path().isEmpty()) state = read.state;
  // Rows read anew are made beside the shared ones, which the searches reading them keep until
  // they end. Rows brought up to date change in place on the reader's thread, between the
  // searches' reads there: moving a million rows' codes, or marking each row, takes the UI
  // thread too long.
  const bool inPlace = read.source == SearchIndexLoad::Source::inPlace;
  const std::shared_ptr<SearchIndexRows> rows = inPlace ? _rows : std::make_shared<SearchIndexRows>();
  if (_reader == nullptr) {
    applyToRows(*rows, std::move(read), std::move(videoMediaIds));
  } else {
    _rowsChanging.setValue(inPlace);
    try {
      co_await _reader->read(
          [rows, read = std::move(read), videoMediaIds = std::move(videoMediaIds)](DatabaseService&) mutable {
            applyToRows(*rows, std::move(read), std::move(videoMediaIds));
          });
    } catch (...) {
      // Rows left half changed are of no use: the index empties until the next reload.
      if (alive && inPlace) {
        _rowsChanging.setValue(false);
        if (_rows == rows) _clear();
      }
      throw;
    }
    if (!alive) co_return;
    _rowsChanging.setValue(false);
  }
  // The rows changed in place are shown whatever happened meanwhile, unless the index was emptied;
  // rows read anew are dropped when a later reload or dispose() made them stale.
  if (inPlace ? _rows != rows : generation != _readGeneration) co_return;
  _rows = rows;
  _shown = std::move(state);
  _publicRows = rows->publicRows;
  _privateRows = rows->privateRows;
  _scanBuffer.reset();
}

void SearchService::_clear() {
  _rows = std::make_shared<SearchIndexRows>();
  _shown.reset();
  _publicRows = 0;
  _privateRows = 0;
  _scanBuffer.reset();
}

QCoro::Task<void> SearchService::_rowsSettled() {
  const OwnerLifetime::Watch alive = _lifetime.watch();
  while (alive && _rowsChanging.value()) co_await qCoro(&_rowsChanging, &BoolNotifier::changed);
}

bool SearchService::holdsMedia(qint64 mediaId) const {
  if (_visual && _visual->holdsMedia(libraryPart(), mediaId)) return true;
  // The rows are changing on the reader's thread.
  if (_rowsChanging.value()) return false;
  const auto& mediaIds = _rows->matrix.mediaIds();
  for (std::size_t r = 0; r < mediaIds.size(); ++r) {
    if (mediaIds[r] == mediaId && _rows->sides[r] == rowSideOf(libraryPart())) return true;
  }
  return false;
}

// ---- reloading

void SearchService::scheduleReload() {
  // The new timer replaces the pending one, whose destruction cancels it.
  _reloadTimer = _timers.startSingleShot(kReloadDebounceMs, [this] {
    _reloadTimer.reset();
    (void)_reloadLogged();
  });
}

QCoro::Task<void> SearchService::_reloadLogged() {
  try {
    co_await reload();
  } catch (const std::exception& error) {
    logError(kSearchServiceTag, QStringLiteral("reload failed: %1").arg(QString::fromUtf8(error.what())));
  } catch (...) {
    logError(kSearchServiceTag, QStringLiteral("reload failed"));
  }
}

QCoro::Task<void> SearchService::reload() {
  const OwnerLifetime::Watch alive = _lifetime.watch();
  // The features follow the same changes of the library (items added or gone, folders made
  // private), with or without an encoder. A failed read of them keeps the previous ones and does
  // not stop the rows' reload.
  if (_visual) {
    const std::shared_ptr<VisualSimilarity> visual = _visual;
    try {
      co_await visual->reload();
    } catch (const std::exception& error) {
      logError(kSearchServiceTag,
               QStringLiteral("reading the pictures' features failed: %1").arg(QString::fromUtf8(error.what())));
    }
    if (!alive) co_return;
  }
  // No vector could be scored without an encoder: the index stays empty.
  if (!_queryEncoder) co_return;
  const std::uint64_t generation = ++_readGeneration;
  const LibraryPart part = libraryPart();
  // The shown rows' keys are copied below, with the state they were read from: not while they change.
  co_await _rowsSettled();
  if (!alive || generation != _readGeneration || part != libraryPart()) co_return;
  // Read in full before anything is changed: a failed read leaves the previous index. Searches go
  // on from the shown index meanwhile; the worker reads copies of its rows' keys and marks, and
  // what it finds changed (rows gone, rows added, rows of the other part now) is applied to the
  // shown index in place once it ends.
  std::optional<ShownSearchIndex> shown;
  if (_shown) {
    const CompactEmbeddings& matrix = _rows->matrix;
    shown = ShownSearchIndex{*_shown, matrix.dim(), matrix.mediaIds(), matrix.timestampsMs(), _rows->sides};
  }
  SearchIndexLoad read = co_await _readRows(_database, _modelId, part, std::move(shown));
  if (!alive) co_return;
  QSet<qint64> videoMediaIds = co_await _readVideoMediaIds(_database);
  if (!alive) co_return;
  // Rows changed in place wait for a change still running (another reload's).
  if (read.source == SearchIndexLoad::Source::inPlace) co_await _rowsSettled();
  // Only the latest read is installed: a later reload, a switch of the part or dispose() made this
  // one stale while it ran (and the index it was read against with it).
  if (!alive || generation != _readGeneration || part != libraryPart()) co_return;
  co_await _install(std::move(read), std::move(videoMediaIds));
  if (alive && _onReloaded) _onReloaded();
}

QCoro::Task<void> SearchService::setPrivateMode(bool privateMode) {
  if (privateMode == _privateMode) co_return;
  _privateMode = privateMode;
  // The index holds both parts, each row marked with its own: searches keep to the newly shown
  // part's rows at once, and the reload brings the marks up to the folders' privacy now.
  const OwnerLifetime::Watch alive = _lifetime.watch();
  try {
    co_await reload();
  } catch (...) {
    if (alive) _clear();
    throw;
  }
}

void SearchService::dispose() {
  _reloadTimer.reset();
  ++_readGeneration;
  _clear();
}

// ---- searches

QCoro::Task<std::vector<qint64>> SearchService::_faceClusterMatches(DatabaseService& database, QString query,
                                                                    LibraryPart part) {
  try {
    std::vector<qint64> named = co_await useLibraryOffThread(
        database, [query, part](DatabaseService& store) { return store.getMediaIdsForFaceClusterName(query, part); },
        {.priority = kPromptWorkPriority});
    co_return named;
  } catch (const std::exception& error) {
    logError(kSearchServiceTag, QStringLiteral("person lookup failed: %1").arg(QString::fromUtf8(error.what())));
  }
  co_return std::vector<qint64>{};
}

template <typename Work>
QCoro::Task<std::invoke_result_t<Work&, SearchIndexRead&, DatabaseService&>> SearchService::_readIndex(Work work) {
  // On the reader's thread the read runs after any change of the rows asked for before it, and
  // before any asked for after it.
  std::shared_ptr<std::vector<float>> buffer =
      _scanBuffer ? std::exchange(_scanBuffer, nullptr) : std::make_shared<std::vector<float>>();
  SearchIndexRead read(_rows, libraryPart(), _modelId, buffer);
  // The scan's buffer comes back for the next search once this one has ended.
  struct Lent {
    SearchService& service;
    OwnerLifetime::Watch alive;
    std::shared_ptr<std::vector<float>> buffer;
    ~Lent() {
      if (alive && !service._scanBuffer) service._scanBuffer = std::move(buffer);
    }
  } lent{*this, _lifetime.watch(), buffer};
  if (_reader == nullptr) co_return work(read, _database);
  auto result = co_await _reader->read(
      [read = std::move(read), work = std::move(work)](DatabaseService& store) mutable { return work(read, store); });
  co_return result;
}

QCoro::Task<std::vector<SearchResult>> SearchService::search(QString query, QString mediaScope,
                                                             SearchSensitivity sensitivity, qint64 limit) {
  if (!holdsRows()) co_return {};
  const OwnerLifetime::Watch alive = _lifetime.watch();
  std::vector<float> queryVector = co_await _queryEncoder(query);
  if (!alive || !holdsRows()) co_return {};
  const LibraryPart part = libraryPart();
  const std::vector<qint64> named = co_await _faceClusterMatches(_database, query, part);
  // The service may have gone, or the index been emptied, while the query was encoded or its
  // people read. Private mode may have changed too: a search that began in the other part ends
  // empty, as one does when the part changes or the index is emptied while the index is read.
  if (!alive || !holdsRows() || part != libraryPart()) co_return {};
  std::vector<SearchResult> results = co_await _readIndex(
      [queryVector = std::move(queryVector), query, mediaScope, sensitivity, limit, named = std::move(named)](
          SearchIndexRead& read, DatabaseService& store) {
        return read.search(store, queryVector, query, mediaScope, sensitivity, limit, named);
      });
  if (!alive || !holdsRows() || part != libraryPart()) co_return {};
  co_return results;
}

QCoro::Task<std::vector<SearchResult>> SearchService::findSimilar(qint64 mediaId, SearchSensitivity sensitivity,
                                                                  qint64 count) {
  const OwnerLifetime::Watch alive = _lifetime.watch();
  const LibraryPart part = libraryPart();
  if (_visual && _visual->holdsMedia(part, mediaId)) {
    const std::shared_ptr<VisualSimilarity> visual = _visual;
    std::vector<SearchResult> similar = co_await visual->findSimilar(part, mediaId, count);
    if (!alive || part != libraryPart()) co_return {};
    co_return similar;
  }
  if (!holdsRows()) co_return {};
  std::vector<SearchResult> results =
      co_await _readIndex([mediaId, sensitivity, count](SearchIndexRead& read, DatabaseService& store) {
        return read.findSimilar(store, mediaId, sensitivity, count);
      });
  // Items of the part no longer shown, or of an index emptied meanwhile, are not shown.
  if (!alive || !holdsRows() || part != libraryPart()) co_return {};
  co_return results;
}

QCoro::Task<QHash<qint64, double>> SearchService::scoreCandidates(QString query, QSet<qint64> candidateIds) {
  if (candidateIds.isEmpty() || !holdsRows()) co_return {};
  const OwnerLifetime::Watch alive = _lifetime.watch();
  std::vector<float> queryVector = co_await _queryEncoder(query);
  if (!alive || !holdsRows()) co_return {};
  // The engine that asks tells by the part shown whether the scores still apply.
  QHash<qint64, double> scores = co_await _readIndex(
      [queryVector = std::move(queryVector), candidateIds = std::move(candidateIds)](SearchIndexRead& read,
                                                                                    DatabaseService& store) {
        return read.scoreCandidates(store, queryVector, candidateIds);
      });
  co_return scores;
}

}  // namespace zentu
