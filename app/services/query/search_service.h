#pragma once

// The in-memory semantic index of the library: every stored image embedding of the active
// model, coded compactly in one block (compact_embeddings.h), against which an encoded text
// query is scored by dot product. The coarse scan picks the best few hundred rows; those are
// scored again from their full-precision vectors, read from the store, so that the ranking is
// the exact one while the memory held is a quarter of the vectors'. It answers the plain
// search (people by name and videos by transcript ahead of the embedding hits), "find
// similar" for one item, and the per-candidate semantic scores of the query engine.

#include "app/models/library_part.h"
#include "app/services/query/search_index_loader.h"
#include "app/utils/timer_source.h"
#include "shared/compact_embeddings.h"
#include "shared/search_sensitivity.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace zentu {

class DatabaseService;

// One hit of a search.
struct SearchResult {
  qint64 mediaId = 0;
  double score = 0.0;
  // For a video: the frame time of its best-matching row.
  std::optional<qint64> frameTimestampMs;
  // For a transcript hit: the snippet as the transcript search gives it, and where the
  // segment starts.
  std::optional<QString> transcriptSnippet;
  std::optional<qint64> transcriptStartMs;

  bool operator==(const SearchResult&) const = default;
};

// The query's unit vector in the image embedding space. Its failures pass out of the search
// unchanged.
using QueryEncoder = std::function<QCoro::Task<std::vector<float>>(QString query)>;

class SearchService {
 public:
  static constexpr qint64 kReloadDebounceMs = 750;
  // "Find similar" keeps nothing below this, whatever the sensitivity.
  static constexpr double kPhotoToPhotoFloor = 0.07;
  // Transcript hits: the full-text matches asked for, and the videos kept of them.
  static constexpr qint64 kTranscriptMatchLimit = 40;
  static constexpr std::size_t kTranscriptMediaLimit = 10;

  // Reads the active model id and codes that model's embeddings, from the search vectors' file
  // beside the library when it matches the library (search_index_loader.h); the public part is
  // shown. A stored vector of another length than the first fails the
  // load with EmbeddingDimensionError.
  static QCoro::Task<std::unique_ptr<SearchService>> load(DatabaseService& database, QueryEncoder queryEncoder,
                                                          TimerSource& timers);

  // Without a query encoder (no text model yet) the index never holds vectors: it only follows the
  // part of the library shown, and every semantic answer is empty.
  SearchService(DatabaseService& database, QueryEncoder queryEncoder, TimerSource& timers, QString modelId);
  ~SearchService();
  SearchService(const SearchService&) = delete;
  SearchService& operator=(const SearchService&) = delete;

  // mediaScope: "photos", "videos", or anything else for all media.
  QCoro::Task<std::vector<SearchResult>> search(QString query, QString mediaScope, SearchSensitivity sensitivity,
                                                qint64 limit);
  // The items most like the item's (first) stored vector, best first: each once, by its best row,
  // never the item itself, at most `count` of them.
  QCoro::Task<std::vector<SearchResult>> findSimilar(qint64 mediaId, SearchSensitivity sensitivity, qint64 count);
  // The semantic score of each candidate that has a row; for a video, that of its last row. The
  // best few hundred rows have their full-precision score, the others their coarse one.
  QCoro::Task<QHash<qint64, double>> scoreCandidates(QString query, QSet<qint64> candidateIds);

  // A reload 750 ms after the last call, so that a burst of library changes rebuilds once.
  void scheduleReload();
  // Brings the index up to the library's state (on a worker for a library in a file, changing the
  // shown index in place afterwards) and re-reads the video set; on failure the previous index stays.
  QCoro::Task<void> reload();
  // Called after each reload that replaced the index (a scheduled one included), so that its
  // owner can show what the new rows allow; the owner must outlive the callback or replace it.
  void setOnReloaded(std::function<void()> onReloaded) { _onReloaded = std::move(onReloaded); }
  // Switches between the public part of the library and the private folders. When the reload that
  // follows fails, the index is emptied: its rows' marks may be older than the folders' privacy.
  QCoro::Task<void> setPrivateMode(bool privateMode);
  // Empties the index and stops the reload timer.
  void dispose();

  const QString& modelId() const { return _modelId; }
  bool privateMode() const { return _privateMode; }
  // The part of the library that every road of search reads, taken at the moment it reads the
  // store: the private part in private mode, the public part otherwise. The index holds the same
  // part's rows.
  LibraryPart libraryPart() const { return _privateMode ? LibraryPart::privatePart : LibraryPart::publicPart; }
  // The coded rows of both parts of the library; rowSides() tells each row's. Every search keeps
  // to the rows of libraryPart().
  const CompactEmbeddings& matrix() const { return _matrix; }
  const std::vector<RowSide>& rowSides() const { return _rowSides; }
  // The rows of the part shown; whether it has any, and a row of `mediaId`.
  std::size_t shownRows() const { return _privateMode ? _privateRows : _publicRows; }
  bool holdsRows() const { return shownRows() > 0; }
  bool holdsMedia(qint64 mediaId) const;
  const QSet<qint64>& videoMediaIds() const { return _videoMediaIds; }

  // The coded rows of the library, from the search vectors' file beside a library in a file (read
  // on a worker, search_index_loader.h; `shown`: the index shown now), else the part's own rows
  // from the stored vectors; the video ids of the library.
  static QCoro::Task<SearchIndexLoad> _readRows(DatabaseService& database, QString modelId, LibraryPart part,
                                                std::optional<ShownSearchIndex> shown);
  static QSet<qint64> _loadVideoMediaIds(DatabaseService& database);
  // The 23 words a transcript search leaves out, and the FTS5 expression of the rest: every
  // word of letters a to z and digits, quoted, joined by " AND "; empty when none is left.
  static QString _transcriptFtsExpression(const QString& query);

 private:
  std::function<void()> _onReloaded;
  struct TranscriptHit {
    qint64 mediaId = 0;
    qint64 startMs = 0;
    QString snippet;
  };

  // Makes the index what `read` says (search_index_loader.h: changed in place or replaced).
  void _install(SearchIndexLoad read, QSet<qint64> videoMediaIds);
  void _clear();
  // Whether row `row` is of the part shown.
  bool _rowShown(std::size_t row) const { return _rowSides[row] == rowSideOf(libraryPart()); }
  // The coarse score of every row, the scan cut into slices for a few threads on a large index.
  // Valid until the next scan: every caller uses it before it next waits.
  std::span<const float> _scanAllRows(std::span<const float> query);
  // The rows of the part shown whose media is among `mediaIds`, in row order.
  std::vector<std::size_t> _shownRowsOf(const QSet<qint64>& mediaIds) const;
  // The coarse score of each of `rows`, in their order, cut into slices as the whole scan is.
  std::vector<float> _scoreListedRows(std::span<const float> query, const std::vector<std::size_t>& rows);
  // The full-precision score of each of `rows` (NaN for a row no longer stored), from the
  // vectors of those rows alone, read from the store on the mode's side of the library.
  std::vector<double> _exactScores(const std::vector<std::size_t>& rows, std::span<const float> query);
  // The full-precision vector of one row; empty when it is no longer stored.
  std::vector<float> _storedVector(std::size_t row);
  // Scores as the plain search has always given them (each rounded to single precision, which
  // makes near ties equal and leaves them in row order) or in full.
  enum class ScorePrecision { single, full };
  // The rows at or above the floor (given the best exact score) among those `keep` accepts, by
  // full-precision score best first, enough of them to hold `items` media: the best candidates
  // of the coarse scores are re-scored, more of them while too few pass. Each pair is a row and
  // its exact score.
  template <typename Keep>
  std::vector<std::pair<std::size_t, double>> _rankRows(std::span<const float> query, std::span<const float> coarse,
                                                        std::size_t items, ScorePrecision precision,
                                                        const std::function<double(double best)>& floorOfBest,
                                                        Keep keep);
  bool _inScope(qint64 mediaId, const QString& mediaScope) const;
  // The media of the people whose name holds the query, read on a worker's connection: over a
  // large library's faces the read is longer than the UI thread may wait. A failed read logs and
  // gives none.
  static QCoro::Task<std::vector<qint64>> _faceClusterMatches(DatabaseService& database, QString query,
                                                              LibraryPart part);
  // Those of `named` the index holds, in their order.
  std::vector<qint64> _indexedOnly(const std::vector<qint64>& named) const;
  std::vector<TranscriptHit> _transcriptTierMatches(const QString& query, const QString& mediaScope);
  QCoro::Task<void> _reloadLogged();

  DatabaseService& _database;
  QueryEncoder _queryEncoder;
  TimerSource& _timers;
  const QString _modelId;
  CompactEmbeddings _matrix;
  // The part of each row of _matrix, and how many rows each part has.
  std::vector<RowSide> _rowSides;
  std::size_t _publicRows = 0;
  std::size_t _privateRows = 0;
  // What _matrix was read from (a reload of a library in memory ignores it); none once emptied.
  std::optional<SearchIndexState> _shown;
  // The last scan's scores (_scanAllRows).
  std::vector<float> _scanScores;
  // Per row, whether its media is a video: the media scope tested without a set lookup.
  std::vector<std::uint8_t> _rowIsVideo;
  QSet<qint64> _videoMediaIds;
  bool _privateMode = false;
  // Counts the reads begun (and dispose): a read that ends after a later one began is dropped.
  std::uint64_t _readGeneration = 0;
  std::unique_ptr<Timer> _reloadTimer;
  // Cleared when the service goes, so that a coroutine resumed afterwards touches nothing.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace zentu
