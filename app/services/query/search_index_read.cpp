// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/query/search_index_read.h"

#include "app/services/library/database_service.h"
#include "app/services/query/id_marks.h"
#include "app/utils/log.h"
#include "shared/embedding_matrix.h"
#include "shared/vector_blob.h"

#include <QPair>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>

namespace zentu {
namespace {

const QString kSearchTag = QStringLiteral("search");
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

SearchIndexRead::SearchIndexRead(std::shared_ptr<const SearchIndexRows> rows, LibraryPart part, QString modelId,
                                 std::shared_ptr<std::vector<float>> scanBuffer)
    : _rows(std::move(rows)),
      _part(part),
      _side(rowSideOf(part)),
      _modelId(std::move(modelId)),
      _scanBuffer(std::move(scanBuffer)) {}

// ---- lookups beside the embeddings

bool SearchIndexRead::_inScope(qint64 mediaId, const QString& mediaScope) const {
  if (mediaScope == kPhotosScope) return !_rows->videoMediaIds.contains(mediaId);
  if (mediaScope == kVideosScope) return _rows->videoMediaIds.contains(mediaId);
  return true;
}

std::vector<qint64> SearchIndexRead::_indexedOnly(const std::vector<qint64>& named) const {
  if (named.empty()) return {};
  QSet<qint64> indexed;
  const QSet<qint64> wanted(named.begin(), named.end());
  const auto& mediaIds = _rows->matrix.mediaIds();
  for (std::size_t r = 0; r < mediaIds.size(); ++r) {
    if (_rowShown(r) && wanted.contains(mediaIds[r])) indexed.insert(mediaIds[r]);
  }
  std::vector<qint64> kept;
  for (const qint64 id : named) {
    if (indexed.contains(id)) kept.push_back(id);
  }
  return kept;
}

QString SearchIndexRead::transcriptFtsExpression(const QString& query) {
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

std::vector<SearchIndexRead::TranscriptHit> SearchIndexRead::_transcriptTierMatches(DatabaseService& store,
                                                                                    const QString& query,
                                                                                    const QString& mediaScope) const {
  const QSet<qint64>& videos = _rows->videoMediaIds;
  if (mediaScope == kPhotosScope || videos.isEmpty()) return {};
  const QString expression = transcriptFtsExpression(query);
  if (expression.isEmpty()) return {};
  std::vector<TranscriptMatch> matches;
  try {
    matches = store.searchTranscriptsByFts(expression, kTranscriptMatchLimit,
                                           std::vector<qint64>(videos.begin(), videos.end()), _part);
  } catch (const std::exception& error) {
    logError(kSearchTag, QStringLiteral("transcript lookup failed: %1").arg(QString::fromUtf8(error.what())));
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

std::span<const float> SearchIndexRead::_scanAllRows(std::span<const float> query) {
  const CompactEmbeddings& matrix = _rows->matrix;
  _scanBuffer->resize(matrix.rows());
  const std::span<float> scores(*_scanBuffer);
  inSlices(scores.size(),
           [&](std::size_t first, std::size_t count) { matrix.scoreRows(query, first, scores.subspan(first, count)); });
  return scores;
}

std::vector<std::size_t> SearchIndexRead::_shownRowsOf(const QSet<qint64>& mediaIds) const {
  const IdMarks marks(mediaIds);
  const auto& rowMediaIds = _rows->matrix.mediaIds();
  std::vector<std::size_t> rows;
  for (std::size_t r = 0; r < rowMediaIds.size(); ++r) {
    if (_rowShown(r) && marks.contains(rowMediaIds[r])) rows.push_back(r);
  }
  return rows;
}

std::vector<float> SearchIndexRead::_scoreListedRows(std::span<const float> query,
                                                     const std::vector<std::size_t>& rows) const {
  std::vector<float> scores(rows.size());
  const std::span<const std::size_t> listed(rows);
  inSlices(rows.size(), [&](std::size_t first, std::size_t count) {
    _rows->matrix.scoreListedRows(query, listed.subspan(first, count), std::span<float>(scores).subspan(first, count));
  });
  return scores;
}

std::vector<double> SearchIndexRead::_exactScores(DatabaseService& store, const std::vector<std::size_t>& rows,
                                                  std::span<const float> query) const {
  const auto& rowMediaIds = _rows->matrix.mediaIds();
  const auto& rowTimes = _rows->matrix.timestampsMs();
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
  std::vector<float> values(_rows->matrix.dim());
  // The index holds the rows of both parts, and the read is bounded to the part's side too.
  store.readEmbeddingBlobsOfMedia(_modelId, _part == LibraryPart::privatePart, mediaIds,
                                  [&](qint64 mediaId, qint64 timestampMs, std::span<const std::byte> blob) {
                                    const auto slot = slotOf.constFind({mediaId, timestampMs});
                                    if (slot == slotOf.cend() || vectorBlobValueCount(blob.size()) != values.size()) return;
                                    decodeVectorBlobInto(blob, values);
                                    exact[*slot] = dotProduct(values, wide);
                                  });
  return exact;
}

std::vector<float> SearchIndexRead::_storedVector(DatabaseService& store, std::size_t row) const {
  std::vector<float> values;
  const qint64 timestampMs = _rows->matrix.timestampsMs()[row];
  store.readEmbeddingBlobsOfMedia(_modelId, _part == LibraryPart::privatePart, {_rows->matrix.mediaIds()[row]},
                                  [&](qint64, qint64 rowTime, std::span<const std::byte> blob) {
                                    if (rowTime == timestampMs) values = decodeVectorBlob(blob);
                                  });
  return values;
}

template <typename Keep>
std::vector<std::pair<std::size_t, double>> SearchIndexRead::_rankRows(
    DatabaseService& store, std::span<const float> query, std::span<const float> coarse, std::size_t items,
    ScorePrecision precision, const std::function<double(double best)>& floorOfBest, Keep keep) const {
  std::size_t candidates = std::max(2 * items, items + kReRankMargin);
  for (;;) {
    const std::vector<std::size_t> picked = selectTopRows(coarse, candidates, keep);
    const std::vector<double> exact = _exactScores(store, picked, query);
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
      if (score >= floor) media.insert(_rows->matrix.mediaIds()[row]);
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

std::vector<SearchResult> SearchIndexRead::search(DatabaseService& store, std::span<const float> queryVector,
                                                  const QString& query, const QString& mediaScope,
                                                  SearchSensitivity sensitivity, qint64 limit,
                                                  const std::vector<qint64>& named) {
  const CompactEmbeddings& matrix = _rows->matrix;
  checkQueryDim(queryVector.size(), matrix.dim());
  const std::vector<qint64> personIds = _indexedOnly(named);
  const std::vector<TranscriptHit> transcriptHits = _transcriptTierMatches(store, query, mediaScope);
  const std::size_t cap = static_cast<std::size_t>(std::max<qint64>(0, limit));

  const std::size_t rowCount = matrix.rows();
  const auto& rowMediaIds = matrix.mediaIds();
  const auto& rowTimes = matrix.timestampsMs();
  const std::vector<std::uint8_t>& rowIsVideo = _rows->isVideo;
  const std::span<const float> coarse = _scanAllRows(queryVector);

  // The filter's threshold is fixed by the best score in scope; no row below it can pass, and
  // of those above it only enough for the list are ranked: the people and transcript hits ahead
  // of the embedding hits may each take one of its places.
  const bool photosOnly = mediaScope == kPhotosScope;
  const bool videosOnly = mediaScope == kVideosScope;
  const auto rowInScope = [&](std::size_t r) {
    if (!_rowShown(r)) return false;
    return photosOnly ? rowIsVideo[r] == 0 : videosOnly ? rowIsVideo[r] != 0 : true;
  };
  const SearchSensitivityParams params = searchSensitivityParams(sensitivity);
  const auto thresholdOfBest = [&](double best) {
    const double relative = best * params.shareOfTop;
    return relative > params.minFloor ? relative : params.minFloor;
  };
  const std::vector<std::pair<std::size_t, double>> ranked =
      _rankRows(store, queryVector, coarse, cap + personIds.size() + transcriptHits.size(), ScorePrecision::single,
                thresholdOfBest, rowInScope);

  // The first (best) row of each media item stands for it.
  ScoredIds<qint64> embeddingPairs;
  QHash<qint64, std::optional<qint64>> frameOf;
  for (const auto& [r, score] : ranked) {
    const qint64 id = rowMediaIds[r];
    if (frameOf.contains(id)) continue;
    frameOf.insert(id, rowIsVideo[r] ? std::optional<qint64>(rowTimes[r]) : std::nullopt);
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
    const std::vector<double> exact = _exactScores(store, rows, queryVector);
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
  return results;
}

std::vector<SearchResult> SearchIndexRead::findSimilar(DatabaseService& store, qint64 mediaId,
                                                       SearchSensitivity sensitivity, qint64 count) {
  const CompactEmbeddings& matrix = _rows->matrix;
  const auto& rowMediaIds = matrix.mediaIds();
  std::size_t reference = 0;
  while (reference < rowMediaIds.size() && !(rowMediaIds[reference] == mediaId && _rowShown(reference))) ++reference;
  if (reference == rowMediaIds.size()) return {};
  const std::vector<float> query = _storedVector(store, reference);
  if (query.size() != matrix.dim()) return {};

  const double floor = std::max(searchSensitivityParams(sensitivity).minFloor, kPhotoToPhotoFloor);
  const auto wanted = static_cast<std::size_t>(std::max<qint64>(0, count));
  // The reference's own rows (a video's other frames) are never similar to it.
  const std::vector<std::pair<std::size_t, double>> ranked =
      _rankRows(store, query, _scanAllRows(query), wanted, ScorePrecision::full, [floor](double) { return floor; },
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
  return results;
}

QHash<qint64, double> SearchIndexRead::scoreCandidates(DatabaseService& store, std::span<const float> queryVector,
                                                       const QSet<qint64>& candidateIds) {
  checkQueryDim(queryVector.size(), _rows->matrix.dim());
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
  const std::vector<double> exact = _exactScores(store, bestRows, queryVector);
  std::vector<double> rowScores(coarse.begin(), coarse.end());
  for (std::size_t i = 0; i < best.size(); ++i) {
    if (!std::isnan(exact[i])) rowScores[best[i]] = exact[i];
  }
  const auto& rowMediaIds = _rows->matrix.mediaIds();
  QHash<qint64, double> scores;
  scores.reserve(static_cast<qsizetype>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) scores.insert(rowMediaIds[rows[i]], rowScores[i]);
  return scores;
}

}  // namespace zentu
