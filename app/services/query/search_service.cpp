#include "app/services/query/search_service.h"

#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/services/query/search_index_loader.h"
#include "app/utils/log.h"
#include "app/utils/worker_outcome.h"
#include "shared/vector_blob.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

namespace zentu {
namespace {

const QString kSearchServiceTag = QStringLiteral("search");
const QString kPhotosScope = QStringLiteral("photos");
const QString kVideosScope = QStringLiteral("videos");

const QSet<QString>& transcriptStopWords() {
  static const QSet<QString> words{
      QStringLiteral("a"),    QStringLiteral("an"),    QStringLiteral("the"),  QStringLiteral("of"),
      QStringLiteral("in"),   QStringLiteral("on"),    QStringLiteral("at"),   QStringLiteral("to"),
      QStringLiteral("and"),  QStringLiteral("or"),    QStringLiteral("with"), QStringLiteral("for"),
      QStringLiteral("from"), QStringLiteral("my"),    QStringLiteral("our"),  QStringLiteral("that"),
      QStringLiteral("this"), QStringLiteral("is"),    QStringLiteral("was"),  QStringLiteral("video"),
      QStringLiteral("videos"), QStringLiteral("clip"), QStringLiteral("clips")};
  return words;
}

bool isWordChar(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'); }

// Rows re-scored in full precision beyond the items a ranking needs: the coarse scan's error is
// a small share of the gap between a list's neighbours, so the true best rows lie among the
// coarse best with a wide margin.
constexpr std::size_t kReRankMargin = 256;
// The candidates of a plan scored in full precision, at most: several times what a plan shows,
// and few enough that reading their vectors costs a few milliseconds.
constexpr std::size_t kExactCandidateRows = 512;
// Below this many rows one thread scans faster than several can be started.
constexpr std::size_t kRowsPerScanThread = std::size_t{1} << 17;
constexpr std::size_t kScanThreads = 4;

// Whether an id is among a set's, by one bit per id between the least and the greatest: a
// million look-ups in the set itself (one per row of the index) took tens of milliseconds. Ids
// spread far wider than the set is long (rowids are given out in order, so seldom) are looked up
// in it.
class IdMarks {
 public:
  explicit IdMarks(const QSet<qint64>& ids) : _ids(ids) {
    if (ids.isEmpty()) return;
    const auto [least, greatest] = std::minmax_element(ids.cbegin(), ids.cend());
    const auto span = static_cast<quint64>(*greatest) - static_cast<quint64>(*least);
    if (span > 64 * static_cast<quint64>(ids.size()) + (quint64{1} << 20)) return;
    _first = *least;
    _bits.assign(static_cast<std::size_t>(span) + 1, false);
    for (const qint64 id : ids) _bits[static_cast<std::size_t>(static_cast<quint64>(id) - static_cast<quint64>(_first))] = true;
  }

  bool contains(qint64 id) const {
    if (_bits.empty()) return _ids.contains(id);
    const quint64 offset = static_cast<quint64>(id) - static_cast<quint64>(_first);
    return offset < _bits.size() && _bits[static_cast<std::size_t>(offset)];
  }

 private:
  const QSet<qint64>& _ids;
  qint64 _first = 0;
  std::vector<bool> _bits;
};

}  // namespace

// ---- loading

QCoro::Task<std::unique_ptr<SearchService>> SearchService::load(DatabaseService& database, QueryEncoder queryEncoder,
                                                                 TimerSource& timers) {
  auto service = std::make_unique<SearchService>(database, std::move(queryEncoder), timers, database.getActiveModelId());
  SearchIndexLoad read = co_await _readRows(database, service->_modelId, LibraryPart::publicPart, std::nullopt);
  service->_install(std::move(read), _loadVideoMediaIds(database));
  co_return service;
}

SearchService::SearchService(DatabaseService& database, QueryEncoder queryEncoder, TimerSource& timers,
                             QString modelId)
    : _database(database), _queryEncoder(std::move(queryEncoder)), _timers(timers), _modelId(std::move(modelId)) {}

SearchService::~SearchService() { *_alive = false; }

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
  if (load->writeFailure) {
    logError(kSearchServiceTag, QStringLiteral("the search vectors' file was not kept: %1").arg(*load->writeFailure));
  }
  co_return std::move(*load);
}

QSet<qint64> SearchService::_loadVideoMediaIds(DatabaseService& database) {
  const std::vector<qint64> ids = database.getVideoMediaIds();
  return QSet<qint64>(ids.begin(), ids.end());
}

void SearchService::_install(SearchIndexLoad read, QSet<qint64> videoMediaIds) {
  // A library in memory is read whole each time; its state is never compared.
  std::optional<SearchIndexState> state;
  if (!_database.path().isEmpty()) state = read.state;
  applySearchIndexLoad(_matrix, _rowSides, std::move(read));
  _shown = std::move(state);
  const auto& mediaIds = _matrix.mediaIds();
  const IdMarks videos(videoMediaIds);
  _rowIsVideo.assign(_matrix.rows(), 0);
  for (std::size_t r = 0; r < _rowIsVideo.size(); ++r) _rowIsVideo[r] = videos.contains(mediaIds[r]) ? 1 : 0;
  _publicRows = static_cast<std::size_t>(std::count(_rowSides.begin(), _rowSides.end(), RowSide::publicPart));
  _privateRows = static_cast<std::size_t>(std::count(_rowSides.begin(), _rowSides.end(), RowSide::privatePart));
  _videoMediaIds = std::move(videoMediaIds);
  _scanScores = std::vector<float>();
}

void SearchService::_clear() {
  _matrix = CompactEmbeddings();
  _rowSides = {};
  _publicRows = 0;
  _privateRows = 0;
  _shown.reset();
  _rowIsVideo = {};
  _videoMediaIds = {};
  _scanScores = std::vector<float>();
}

bool SearchService::holdsMedia(qint64 mediaId) const {
  const auto& mediaIds = _matrix.mediaIds();
  for (std::size_t r = 0; r < mediaIds.size(); ++r) {
    if (mediaIds[r] == mediaId && _rowShown(r)) return true;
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
  // No vector could be scored without an encoder: the index stays empty.
  if (!_queryEncoder) co_return;
  const std::shared_ptr<bool> alive = _alive;
  const std::uint64_t generation = ++_readGeneration;
  const LibraryPart part = libraryPart();
  // Read in full before anything is changed: a failed read leaves the previous index. Searches go
  // on from the shown index meanwhile; the worker reads copies of its rows' keys and marks, and
  // what it finds changed (rows gone, rows added, rows of the other part now) is applied to the
  // shown index in place once it ends.
  std::optional<ShownSearchIndex> shown;
  if (_shown) shown = ShownSearchIndex{*_shown, _matrix.dim(), _matrix.mediaIds(), _matrix.timestampsMs(), _rowSides};
  SearchIndexLoad read = co_await _readRows(_database, _modelId, part, std::move(shown));
  // Only the latest read is installed: a later reload, a switch of the part or dispose() made this
  // one stale while it ran (and the index it was read against with it).
  if (!*alive || generation != _readGeneration || part != libraryPart()) co_return;
  QSet<qint64> videoMediaIds = _loadVideoMediaIds(_database);
  _install(std::move(read), std::move(videoMediaIds));
  if (_onReloaded) _onReloaded();
}

QCoro::Task<void> SearchService::setPrivateMode(bool privateMode) {
  if (privateMode == _privateMode) co_return;
  _privateMode = privateMode;
  // The index holds both parts, each row marked with its own: searches keep to the newly shown
  // part's rows at once, and the reload brings the marks up to the folders' privacy now.
  const std::shared_ptr<bool> alive = _alive;
  try {
    co_await reload();
  } catch (...) {
    if (*alive) _clear();
    throw;
  }
}

void SearchService::dispose() {
  _reloadTimer.reset();
  ++_readGeneration;
  _clear();
}

// ---- lookups beside the embeddings

bool SearchService::_inScope(qint64 mediaId, const QString& mediaScope) const {
  if (mediaScope == kPhotosScope) return !_videoMediaIds.contains(mediaId);
  if (mediaScope == kVideosScope) return _videoMediaIds.contains(mediaId);
  return true;
}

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

std::vector<qint64> SearchService::_indexedOnly(const std::vector<qint64>& named) const {
  if (named.empty()) return {};
  QSet<qint64> indexed;
  const QSet<qint64> wanted(named.begin(), named.end());
  const auto& mediaIds = _matrix.mediaIds();
  for (std::size_t r = 0; r < mediaIds.size(); ++r) {
    if (_rowShown(r) && wanted.contains(mediaIds[r])) indexed.insert(mediaIds[r]);
  }
  std::vector<qint64> kept;
  for (const qint64 id : named) {
    if (indexed.contains(id)) kept.push_back(id);
  }
  return kept;
}

QString SearchService::_transcriptFtsExpression(const QString& query) {
  const QString lower = query.toLower();
  QStringList quoted;
  QString word;
  const auto flush = [&] {
    if (!word.isEmpty() && !transcriptStopWords().contains(word)) quoted << QLatin1Char('"') + word + QLatin1Char('"');
    word.clear();
  };
  for (const QChar c : lower) {
    if (isWordChar(c)) {
      word += c;
    } else {
      flush();
    }
  }
  flush();
  return quoted.join(QStringLiteral(" AND "));
}

std::vector<SearchService::TranscriptHit> SearchService::_transcriptTierMatches(const QString& query,
                                                                                const QString& mediaScope) {
  if (mediaScope == kPhotosScope || _videoMediaIds.isEmpty()) return {};
  const QString expression = _transcriptFtsExpression(query);
  if (expression.isEmpty()) return {};
  std::vector<TranscriptMatch> matches;
  try {
    matches = _database.searchTranscriptsByFts(expression, kTranscriptMatchLimit,
                                               std::vector<qint64>(_videoMediaIds.begin(), _videoMediaIds.end()),
                                               libraryPart());
  } catch (const std::exception& error) {
    logError(kSearchServiceTag, QStringLiteral("transcript lookup failed: %1").arg(QString::fromUtf8(error.what())));
    return {};
  }
  std::vector<TranscriptHit> hits;
  QSet<qint64> seen;
  for (const TranscriptMatch& match : matches) {
    if (hits.size() == kTranscriptMediaLimit) break;
    if (seen.contains(match.mediaId)) continue;
    seen.insert(match.mediaId);
    hits.push_back({match.mediaId, match.startMs, match.snippet});
  }
  return hits;
}

// ---- scoring

namespace {

// Runs score(first, count) over [0, rows) cut into slices, a few of them on threads of their own
// when the rows are many. Returns once every slice is scored.
void inSlices(std::size_t rows, const std::function<void(std::size_t first, std::size_t count)>& score) {
  const std::size_t threads = std::clamp<std::size_t>(rows / kRowsPerScanThread, 1, kScanThreads);
  const std::size_t slice = (rows + threads - 1) / threads;
  const auto scan = [&](std::size_t first) { score(first, std::min(slice, rows - first)); };
  std::vector<std::jthread> workers;
  for (std::size_t first = slice; first < rows; first += slice) {
    try {
      workers.emplace_back(scan, first);
    } catch (const std::system_error&) {
      scan(first);
    }
  }
  if (rows > 0) scan(0);
  // The workers join here, as they go.
}

}  // namespace

std::span<const float> SearchService::_scanAllRows(std::span<const float> query) {
  // The scores' buffer is kept from one scan to the next: a fresh one of a million floats would
  // have its pages faulted in anew by every search, a good share of the scan's own time.
  _scanScores.resize(_matrix.rows());
  const std::span<float> scores(_scanScores);
  inSlices(scores.size(),
           [&](std::size_t first, std::size_t count) { _matrix.scoreRows(query, first, scores.subspan(first, count)); });
  return scores;
}

std::vector<std::size_t> SearchService::_shownRowsOf(const QSet<qint64>& mediaIds) const {
  const IdMarks marks(mediaIds);
  const auto& rowMediaIds = _matrix.mediaIds();
  std::vector<std::size_t> rows;
  for (std::size_t r = 0; r < rowMediaIds.size(); ++r) {
    if (_rowShown(r) && marks.contains(rowMediaIds[r])) rows.push_back(r);
  }
  return rows;
}

std::vector<float> SearchService::_scoreListedRows(std::span<const float> query, const std::vector<std::size_t>& rows) {
  std::vector<float> scores(rows.size());
  const std::span<const std::size_t> listed(rows);
  inSlices(rows.size(), [&](std::size_t first, std::size_t count) {
    _matrix.scoreListedRows(query, listed.subspan(first, count), std::span<float>(scores).subspan(first, count));
  });
  return scores;
}

std::vector<double> SearchService::_exactScores(const std::vector<std::size_t>& rows, std::span<const float> query) {
  const auto& rowMediaIds = _matrix.mediaIds();
  const auto& rowTimes = _matrix.timestampsMs();
  QHash<QPair<qint64, qint64>, std::size_t> slotOf;
  std::vector<qint64> mediaIds;
  QSet<qint64> seen;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const qint64 id = rowMediaIds[rows[i]];
    slotOf.insert({id, rowTimes[rows[i]]}, i);
    if (!seen.contains(id)) {
      seen.insert(id);
      mediaIds.push_back(id);
    }
  }
  std::vector<double> exact(rows.size(), std::numeric_limits<double>::quiet_NaN());
  const std::vector<double> wide = widenQuery(query);
  std::vector<float> values(_matrix.dim());
  // The index holds the rows of the mode's side only, and the read is bounded to that side too.
  _database.readEmbeddingBlobsOfMedia(_modelId, _privateMode, mediaIds,
                                      [&](qint64 mediaId, qint64 timestampMs, std::span<const std::byte> blob) {
                                        const auto slot = slotOf.constFind({mediaId, timestampMs});
                                        if (slot == slotOf.cend() || vectorBlobValueCount(blob.size()) != values.size()) return;
                                        decodeVectorBlobInto(blob, values);
                                        exact[*slot] = dotProduct(values, wide);
                                      });
  return exact;
}

std::vector<float> SearchService::_storedVector(std::size_t row) {
  std::vector<float> values;
  const qint64 timestampMs = _matrix.timestampsMs()[row];
  _database.readEmbeddingBlobsOfMedia(_modelId, _privateMode, {_matrix.mediaIds()[row]},
                                      [&](qint64, qint64 rowTime, std::span<const std::byte> blob) {
                                        if (rowTime == timestampMs) values = decodeVectorBlob(blob);
                                      });
  return values;
}

template <typename Keep>
std::vector<std::pair<std::size_t, double>> SearchService::_rankRows(std::span<const float> query,
                                                                     std::span<const float> coarse, std::size_t items,
                                                                     ScorePrecision precision,
                                                                     const std::function<double(double best)>& floorOfBest,
                                                                     Keep keep) {
  std::size_t candidates = std::max(2 * items, items + kReRankMargin);
  for (;;) {
    const std::vector<std::size_t> picked = selectTopRows(coarse, candidates, keep);
    const std::vector<double> exact = _exactScores(picked, query);
    std::vector<std::pair<std::size_t, double>> ranked;
    for (std::size_t i = 0; i < picked.size(); ++i) {
      if (std::isnan(exact[i])) continue;
      ranked.emplace_back(picked[i],
                          precision == ScorePrecision::single ? static_cast<double>(static_cast<float>(exact[i])) : exact[i]);
    }
    // Rows of equal score keep their row order, so results do not depend on the sort's whims.
    std::sort(ranked.begin(), ranked.end(),
              [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; });
    if (ranked.empty()) return ranked;
    const double floor = floorOfBest(ranked.front().second);
    QSet<qint64> media;
    for (const auto& [row, score] : ranked) {
      if (score >= floor) media.insert(_matrix.mediaIds()[row]);
    }
    // Done when enough items pass, when every accepted row was taken, or when the worst row
    // taken already fails the floor (the rows not taken score lower still).
    const bool enough = static_cast<std::size_t>(media.size()) >= items || picked.size() < candidates ||
                        ranked.back().second < floor;
    if (enough) {
      std::erase_if(ranked, [&](const auto& pair) { return !(pair.second >= floor); });
      return ranked;
    }
    candidates *= 4;
  }
}

// ---- queries

QCoro::Task<std::vector<SearchResult>> SearchService::search(QString query, QString mediaScope,
                                                             SearchSensitivity sensitivity, qint64 limit) {
  if (!holdsRows()) co_return {};
  const std::shared_ptr<bool> alive = _alive;
  std::vector<float> queryVector = co_await _queryEncoder(query);
  if (!*alive || !holdsRows()) co_return {};
  const LibraryPart part = libraryPart();
  const std::vector<qint64> named = co_await _faceClusterMatches(_database, query, part);
  // The service may have gone, or the index been emptied, while the query was encoded or its
  // people read. Private mode may have changed too: a search that began in the other part ends
  // empty, and everything below reads the store and the index only now, without a wait in
  // between, so the whole answer comes from the part of the library shown now.
  if (!*alive || !holdsRows() || part != libraryPart()) co_return {};
  checkQueryDim(queryVector.size(), _matrix.dim());
  const std::vector<qint64> personIds = _indexedOnly(named);
  const std::vector<TranscriptHit> transcriptHits = _transcriptTierMatches(query, mediaScope);
  const std::size_t cap = static_cast<std::size_t>(std::max<qint64>(0, limit));

  const std::size_t rowCount = _matrix.rows();
  const auto& rowMediaIds = _matrix.mediaIds();
  const auto& rowTimes = _matrix.timestampsMs();
  const std::span<const float> coarse = _scanAllRows(queryVector);

  // The filter's threshold is fixed by the best score in scope; no row below it can pass, and
  // of those above it only enough for the list are ranked: the people and transcript hits ahead
  // of the embedding hits may each take one of its places.
  const bool photosOnly = mediaScope == kPhotosScope;
  const bool videosOnly = mediaScope == kVideosScope;
  const auto rowInScope = [&](std::size_t r) {
    if (!_rowShown(r)) return false;
    return photosOnly ? _rowIsVideo[r] == 0 : videosOnly ? _rowIsVideo[r] != 0 : true;
  };
  const SearchSensitivityParams params = searchSensitivityParams(sensitivity);
  const auto thresholdOfBest = [&](double best) {
    const double relative = best * params.shareOfTop;
    return relative > params.minFloor ? relative : params.minFloor;
  };
  const std::vector<std::pair<std::size_t, double>> ranked =
      _rankRows(queryVector, coarse, cap + personIds.size() + transcriptHits.size(), ScorePrecision::single,
                thresholdOfBest, rowInScope);

  // The first (best) row of each media item stands for it.
  ScoredIds<qint64> embeddingPairs;
  QHash<qint64, std::optional<qint64>> frameOf;
  for (const auto& [r, score] : ranked) {
    const qint64 id = rowMediaIds[r];
    if (frameOf.contains(id)) continue;
    frameOf.insert(id, _rowIsVideo[r] ? std::optional<qint64>(rowTimes[r]) : std::nullopt);
    embeddingPairs.emplace_back(id, score);
  }
  embeddingPairs = applyScoreFilter(embeddingPairs, sensitivity);

  // A transcript hit shows the frame of its video's best row, which may rank below the
  // threshold: those few videos' rows are scored on their own.
  QHash<qint64, std::size_t> bestRowOfTranscriptVideo;
  if (!transcriptHits.empty()) {
    std::vector<qint64> wanted;
    for (const TranscriptHit& hit : transcriptHits) wanted.push_back(hit.mediaId);
    std::vector<std::size_t> rows;
    for (std::size_t r = 0; r < rowCount; ++r) {
      if (_rowShown(r) && std::find(wanted.begin(), wanted.end(), rowMediaIds[r]) != wanted.end()) rows.push_back(r);
    }
    const std::vector<double> exact = _exactScores(rows, queryVector);
    QHash<qint64, std::size_t> bestSlot;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (std::isnan(exact[i])) continue;
      const qint64 id = rowMediaIds[rows[i]];
      const auto found = bestSlot.find(id);
      if (found == bestSlot.end()) {
        bestSlot.insert(id, i);
      } else if (static_cast<float>(exact[i]) > static_cast<float>(exact[*found])) {
        *found = i;
      }
    }
    for (auto it = bestSlot.cbegin(); it != bestSlot.cend(); ++it) bestRowOfTranscriptVideo.insert(it.key(), rows[*it]);
  }

  std::vector<SearchResult> results;
  QSet<qint64> listed;
  for (const qint64 id : personIds) {
    if (!_inScope(id, mediaScope) || listed.contains(id)) continue;
    listed.insert(id);
    results.push_back(SearchResult{id, 1.0, std::nullopt, std::nullopt, std::nullopt});
  }
  for (const TranscriptHit& hit : transcriptHits) {
    if (listed.contains(hit.mediaId)) continue;
    listed.insert(hit.mediaId);
    std::optional<qint64> frame;
    if (const auto found = bestRowOfTranscriptVideo.constFind(hit.mediaId); found != bestRowOfTranscriptVideo.cend()) {
      frame = rowTimes[*found];
    }
    results.push_back(SearchResult{hit.mediaId, 1.0, frame, hit.snippet, hit.startMs});
  }
  for (const auto& [id, score] : embeddingPairs) {
    if (results.size() >= cap) break;
    if (listed.contains(id)) continue;
    listed.insert(id);
    results.push_back(SearchResult{id, score, frameOf.value(id), std::nullopt, std::nullopt});
  }
  if (results.size() > cap) results.resize(cap);
  co_return results;
}

QCoro::Task<std::vector<SearchResult>> SearchService::findSimilar(qint64 mediaId, SearchSensitivity sensitivity,
                                                                  qint64 count) {
  const auto& rowMediaIds = _matrix.mediaIds();
  std::size_t reference = 0;
  while (reference < rowMediaIds.size() && !(rowMediaIds[reference] == mediaId && _rowShown(reference))) ++reference;
  if (reference == rowMediaIds.size()) co_return {};
  const std::vector<float> query = _storedVector(reference);
  if (query.size() != _matrix.dim()) co_return {};

  const double floor = std::max(searchSensitivityParams(sensitivity).minFloor, kPhotoToPhotoFloor);
  const auto wanted = static_cast<std::size_t>(std::max<qint64>(0, count));
  // The reference's own rows (a video's other frames) are never similar to it.
  const std::vector<std::pair<std::size_t, double>> ranked =
      _rankRows(query, _scanAllRows(query), wanted, ScorePrecision::full, [floor](double) { return floor; },
                [&](std::size_t r) { return rowMediaIds[r] != mediaId && _rowShown(r); });
  // A video has a row per frame: its best one stands for it, and the count is of items.
  std::vector<SearchResult> results;
  QSet<qint64> listed;
  for (const auto& [r, score] : ranked) {
    if (results.size() >= wanted) break;
    if (listed.contains(rowMediaIds[r])) continue;
    listed.insert(rowMediaIds[r]);
    results.push_back(SearchResult{rowMediaIds[r], score, std::nullopt, std::nullopt, std::nullopt});
  }
  co_return results;
}

QCoro::Task<QHash<qint64, double>> SearchService::scoreCandidates(QString query, QSet<qint64> candidateIds) {
  if (candidateIds.isEmpty() || !holdsRows()) co_return {};
  const std::shared_ptr<bool> alive = _alive;
  std::vector<float> queryVector = co_await _queryEncoder(query);
  if (!*alive || !holdsRows()) co_return {};
  checkQueryDim(queryVector.size(), _matrix.dim());

  // Only the candidates' rows are scored: a plan's candidates are often a small share of the
  // library, and a pass over every row cost more than the rest of the search. A later row of a
  // media replaces an earlier one. The best rows are scored in full precision, read from the
  // store; beyond them (a plan matching most of the library) reading every candidate's vector
  // would cost far more than the scan, and the coarse score stands, off by a small share of the
  // gap that separates the rows shown.
  const std::vector<std::size_t> rows = _shownRowsOf(candidateIds);
  const std::vector<float> coarse = _scoreListedRows(queryVector, rows);
  const std::vector<std::size_t> best = selectTopRows(coarse, kExactCandidateRows, [](std::size_t) { return true; });
  std::vector<std::size_t> bestRows;
  bestRows.reserve(best.size());
  for (const std::size_t i : best) bestRows.push_back(rows[i]);
  const std::vector<double> exact = _exactScores(bestRows, queryVector);
  std::vector<double> rowScores(coarse.begin(), coarse.end());
  for (std::size_t i = 0; i < best.size(); ++i) {
    if (!std::isnan(exact[i])) rowScores[best[i]] = exact[i];
  }
  const auto& rowMediaIds = _matrix.mediaIds();
  QHash<qint64, double> scores;
  scores.reserve(static_cast<qsizetype>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) scores.insert(rowMediaIds[rows[i]], rowScores[i]);
  co_return scores;
}

}  // namespace zentu
