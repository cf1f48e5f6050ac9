#include "app/services/query/search_service.h"

#include "app/services/library/database_service.h"
#include "app/services/query/embedding_buffer.h"
#include "app/utils/log.h"

#include <algorithm>
#include <exception>
#include <limits>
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

// Rows ranked best first; rows of equal score keep their row order, so results do not depend
// on the sort's whims.
void rankRows(std::vector<std::size_t>& rows, const std::vector<float>& scores) {
  std::sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
    return scores[a] != scores[b] ? scores[a] > scores[b] : a < b;
  });
}

}  // namespace

// ---- loading

QCoro::Task<std::unique_ptr<SearchService>> SearchService::load(DatabaseService& database, QueryEncoder queryEncoder,
                                                                 TimerSource& timers) {
  auto service = std::make_unique<SearchService>(database, std::move(queryEncoder), timers, database.getActiveModelId());
  service->_install(_packMatrix(database, service->_modelId, false), _loadVideoMediaIds(database));
  co_return service;
}

SearchService::SearchService(DatabaseService& database, QueryEncoder queryEncoder, TimerSource& timers,
                             QString modelId)
    : _database(database), _queryEncoder(std::move(queryEncoder)), _timers(timers), _modelId(std::move(modelId)) {}

SearchService::~SearchService() { *_alive = false; }

EmbeddingMatrix SearchService::_packMatrix(DatabaseService& database, const QString& modelId, bool privateMode) {
  // The matrix's memory is made ready before the first row is written (embedding_buffer.h);
  // what the rows of the other side of the library would have used is given back afterwards.
  PackedEmbeddings packed = database.readEmbeddingMatrixForModel(modelId, privateMode, &allocatePreparedEmbeddingBuffer);
  EmbeddingMatrix& matrix = packed.matrix;
  if (matrix.rows() <= packed.capacityRows) {
    releaseUnusedEmbeddingBuffer(matrix.values().data(), matrix.rows() * matrix.dim(),
                                 packed.capacityRows * matrix.dim());
  }
  return std::move(matrix);
}

QSet<qint64> SearchService::_loadVideoMediaIds(DatabaseService& database) {
  const std::vector<qint64> ids = database.getVideoMediaIds();
  return QSet<qint64>(ids.begin(), ids.end());
}

void SearchService::_install(EmbeddingMatrix matrix, QSet<qint64> videoMediaIds) {
  std::vector<std::uint8_t> rowIsVideo(matrix.rows());
  const auto& mediaIds = matrix.mediaIds();
  for (std::size_t r = 0; r < rowIsVideo.size(); ++r) rowIsVideo[r] = videoMediaIds.contains(mediaIds[r]) ? 1 : 0;
  _matrix = std::move(matrix);
  _rowIsVideo = std::move(rowIsVideo);
  _videoMediaIds = std::move(videoMediaIds);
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
  // Packed in full before anything is replaced: a failed read leaves the previous index.
  EmbeddingMatrix matrix = _packMatrix(_database, _modelId, _privateMode);
  QSet<qint64> videoMediaIds = _loadVideoMediaIds(_database);
  _install(std::move(matrix), std::move(videoMediaIds));
  if (_onReloaded) _onReloaded();
  co_return;
}

QCoro::Task<void> SearchService::setPrivateMode(bool privateMode) {
  if (privateMode == _privateMode) co_return;
  _privateMode = privateMode;
  try {
    co_await reload();
  } catch (...) {
    // The index still holds the other side of the library. Leaving private mode with the
    // private media searchable would show them in the open, so the index is emptied instead
    // until a reload succeeds.
    _install(EmbeddingMatrix(), {});
    throw;
  }
}

void SearchService::dispose() {
  _reloadTimer.reset();
  _install(EmbeddingMatrix(), {});
}

// ---- lookups beside the embeddings

bool SearchService::_inScope(qint64 mediaId, const QString& mediaScope) const {
  if (mediaScope == kPhotosScope) return !_videoMediaIds.contains(mediaId);
  if (mediaScope == kVideosScope) return _videoMediaIds.contains(mediaId);
  return true;
}

std::vector<qint64> SearchService::_faceClusterMatches(const QString& query) {
  std::vector<qint64> named;
  try {
    named = _database.getMediaIdsForFaceClusterName(query, libraryPart());
  } catch (const std::exception& error) {
    logError(kSearchServiceTag, QStringLiteral("person lookup failed: %1").arg(QString::fromUtf8(error.what())));
    return {};
  }
  if (named.empty()) return {};
  QSet<qint64> indexed;
  const QSet<qint64> wanted(named.begin(), named.end());
  for (const qint64 id : _matrix.mediaIds()) {
    if (wanted.contains(id)) indexed.insert(id);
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

// ---- queries

QCoro::Task<std::vector<SearchResult>> SearchService::search(QString query, QString mediaScope,
                                                             SearchSensitivity sensitivity, qint64 limit) {
  if (_matrix.empty()) co_return {};
  const std::shared_ptr<bool> alive = _alive;
  std::vector<float> queryVector = co_await _queryEncoder(query);
  // The service may have gone, or the index been emptied, while the query was encoded. Private
  // mode may have changed too: everything below reads the store and the index only now, without
  // a wait in between, so the whole answer comes from the part of the library shown now.
  if (!*alive || _matrix.empty()) co_return {};
  checkQueryDim(queryVector.size(), _matrix.dim());
  const std::vector<qint64> personIds = _faceClusterMatches(query);

  const std::size_t rowCount = _matrix.rows();
  const auto& rowMediaIds = _matrix.mediaIds();
  const auto& rowTimes = _matrix.timestampsMs();
  std::vector<float> scores(rowCount);
  scoreAllRows(_matrix, queryVector, scores);

  // The filter's threshold is fixed by the best score in scope; no row below it can pass, so
  // only the rows at or above it are ranked rather than every row of the index.
  const bool photosOnly = mediaScope == kPhotosScope;
  const bool videosOnly = mediaScope == kVideosScope;
  const auto rowInScope = [&](std::size_t r) {
    return photosOnly ? _rowIsVideo[r] == 0 : videosOnly ? _rowIsVideo[r] != 0 : true;
  };
  float best = -std::numeric_limits<float>::infinity();
  for (std::size_t r = 0; r < rowCount; ++r) {
    if (rowInScope(r) && scores[r] > best) best = scores[r];
  }
  const SearchSensitivityParams params = searchSensitivityParams(sensitivity);
  const double relative = static_cast<double>(best) * params.shareOfTop;
  const double threshold = relative > params.minFloor ? relative : params.minFloor;
  std::vector<std::size_t> ranked;
  for (std::size_t r = 0; r < rowCount; ++r) {
    if (rowInScope(r) && static_cast<double>(scores[r]) >= threshold) ranked.push_back(r);
  }
  rankRows(ranked, scores);

  // The first (best) row of each media item stands for it.
  ScoredIds<qint64> embeddingPairs;
  QHash<qint64, std::optional<qint64>> frameOf;
  for (const std::size_t r : ranked) {
    const qint64 id = rowMediaIds[r];
    if (frameOf.contains(id)) continue;
    frameOf.insert(id, _rowIsVideo[r] ? std::optional<qint64>(rowTimes[r]) : std::nullopt);
    embeddingPairs.emplace_back(id, static_cast<double>(scores[r]));
  }
  embeddingPairs = applyScoreFilter(embeddingPairs, sensitivity);

  const std::vector<TranscriptHit> transcriptHits = _transcriptTierMatches(query, mediaScope);
  // A transcript hit shows the frame of its video's best row, which may rank below the
  // threshold: those few videos are looked up over all rows.
  QHash<qint64, std::size_t> bestRowOfTranscriptVideo;
  if (!transcriptHits.empty()) {
    QSet<qint64> wanted;
    for (const TranscriptHit& hit : transcriptHits) wanted.insert(hit.mediaId);
    for (std::size_t r = 0; r < rowCount; ++r) {
      const qint64 id = rowMediaIds[r];
      if (!wanted.contains(id)) continue;
      const auto found = bestRowOfTranscriptVideo.find(id);
      if (found == bestRowOfTranscriptVideo.end()) {
        bestRowOfTranscriptVideo.insert(id, r);
      } else if (scores[r] > scores[*found]) {
        *found = r;
      }
    }
  }

  const std::size_t cap = static_cast<std::size_t>(std::max<qint64>(0, limit));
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
  const auto reference = std::find(rowMediaIds.begin(), rowMediaIds.end(), mediaId);
  if (reference == rowMediaIds.end()) co_return {};
  const std::size_t referenceRow = static_cast<std::size_t>(reference - rowMediaIds.begin());

  const std::vector<double> query = widenQuery(_matrix.row(referenceRow));
  const double floor = std::max(searchSensitivityParams(sensitivity).minFloor, kPhotoToPhotoFloor);
  std::vector<double> scores(_matrix.rows());
  std::vector<std::size_t> kept;
  // The reference's own rows (a video's other frames) are never similar to it.
  for (std::size_t r = 0; r < _matrix.rows(); ++r) {
    if (rowMediaIds[r] == mediaId) continue;
    scores[r] = dotProduct(_matrix.row(r), query);
    if (scores[r] >= floor) kept.push_back(r);
  }
  std::sort(kept.begin(), kept.end(),
            [&](std::size_t a, std::size_t b) { return scores[a] != scores[b] ? scores[a] > scores[b] : a < b; });
  // A video has a row per frame: its best one stands for it, and the count is of items.
  const auto wanted = static_cast<std::size_t>(std::max<qint64>(0, count));
  std::vector<SearchResult> results;
  QSet<qint64> listed;
  for (const std::size_t r : kept) {
    if (results.size() >= wanted) break;
    if (listed.contains(rowMediaIds[r])) continue;
    listed.insert(rowMediaIds[r]);
    results.push_back(SearchResult{rowMediaIds[r], scores[r], std::nullopt, std::nullopt, std::nullopt});
  }
  co_return results;
}

QCoro::Task<QHash<qint64, double>> SearchService::scoreCandidates(QString query, QSet<qint64> candidateIds) {
  if (candidateIds.isEmpty() || _matrix.empty()) co_return {};
  const std::shared_ptr<bool> alive = _alive;
  std::vector<float> queryVector = co_await _queryEncoder(query);
  if (!*alive || _matrix.empty()) co_return {};
  checkQueryDim(queryVector.size(), _matrix.dim());

  const std::vector<double> wide = widenQuery(queryVector);
  const auto& rowMediaIds = _matrix.mediaIds();
  QHash<qint64, double> scores;
  // Only the candidates' rows are scored; a later row of a media replaces an earlier one.
  for (std::size_t r = 0; r < _matrix.rows(); ++r) {
    if (candidateIds.contains(rowMediaIds[r])) scores.insert(rowMediaIds[r], dotProduct(_matrix.row(r), wide));
  }
  co_return scores;
}

}  // namespace zentu
