// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One search's work on the semantic index: the scan of the coded rows, the re-scoring of the best
// of them from their full-precision vectors, and the transcript matches, for the plain search,
// "find similar" and a plan's candidates. It runs where the search service sends it (on a
// library in a file, the thread of its library reader), over rows it shares and never changes,
// reading the store it is handed there. Every road keeps to the rows of the part of the library
// it was made for.

#include "app/models/library_part.h"
#include "app/services/query/search_index_loader.h"
#include "shared/compact_embeddings.h"
#include "shared/search_sensitivity.h"

#include <QHash>
#include <QSet>
#include <QString>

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

// The coded rows of both parts of the library and what each row is.
struct SearchIndexRows {
  CompactEmbeddings matrix;
  // The part of each row, and how many rows each part has.
  std::vector<RowSide> sides;
  std::size_t publicRows = 0;
  std::size_t privateRows = 0;
  // Per row, whether its media is a video: the media scope tested without a set lookup.
  std::vector<std::uint8_t> isVideo;
  QSet<qint64> videoMediaIds;
};

class SearchIndexRead {
 public:
  // "Find similar" keeps nothing below this, whatever the sensitivity.
  static constexpr double kPhotoToPhotoFloor = 0.07;
  // The transcript hits asked for of the full-text search, and the videos kept of them.
  static constexpr qint64 kTranscriptMatchLimit = 40;
  static constexpr std::size_t kTranscriptMediaLimit = 10;

  // `scanBuffer` holds the scan's scores, kept from one search to the next by the service: a fresh
  // buffer of a million floats would have its pages faulted in anew by every search, a good share
  // of the scan's own time.
  SearchIndexRead(std::shared_ptr<const SearchIndexRows> rows, LibraryPart part, QString modelId,
                  std::shared_ptr<std::vector<float>> scanBuffer);

  // The plain search's answer for the encoded query: the people `named` (media ids, best first)
  // that the index holds, then the videos whose transcript holds the query's words, then the
  // rows scoring above the sensitivity's floor, each item once, at most `limit`.
  std::vector<SearchResult> search(DatabaseService& store, std::span<const float> queryVector, const QString& query,
                                   const QString& mediaScope, SearchSensitivity sensitivity, qint64 limit,
                                   const std::vector<qint64>& named);
  // The items most like the item's (first) stored vector, best first: each once, by its best row,
  // never the item itself, at most `count` of them.
  std::vector<SearchResult> findSimilar(DatabaseService& store, qint64 mediaId, SearchSensitivity sensitivity,
                                        qint64 count);
  // The score of each candidate that has a row; for a video, that of its last row. The best few
  // hundred rows have their full-precision score, the others their coarse one.
  QHash<qint64, double> scoreCandidates(DatabaseService& store, std::span<const float> queryVector,
                                        const QSet<qint64>& candidateIds);

  // The 23 words a transcript search leaves out, and the FTS5 expression of the rest: every
  // word of letters a to z and digits, quoted, joined by " AND "; empty when none is left.
  static QString transcriptFtsExpression(const QString& query);

 private:
  struct TranscriptHit {
    qint64 mediaId = 0;
    qint64 startMs = 0;
    QString snippet;
  };
  // Scores as the plain search has always given them (each rounded to single precision, which
  // makes near ties equal and leaves them in row order) or in full.
  enum class ScorePrecision { single, full };

  bool _rowShown(std::size_t row) const { return _rows->sides[row] == _side; }
  bool _inScope(qint64 mediaId, const QString& mediaScope) const;
  // The coarse score of every row, the scan cut into slices for a few threads on a large index.
  std::span<const float> _scanAllRows(std::span<const float> query);
  // The rows of the part whose media is among `mediaIds`, in row order.
  std::vector<std::size_t> _shownRowsOf(const QSet<qint64>& mediaIds) const;
  // The coarse score of each of `rows`, in their order, cut into slices as the whole scan is.
  std::vector<float> _scoreListedRows(std::span<const float> query, const std::vector<std::size_t>& rows) const;
  // The full-precision score of each of `rows` (NaN for a row no longer stored), from the
  // vectors of those rows alone, read from the store on the part's side of the library.
  std::vector<double> _exactScores(DatabaseService& store, const std::vector<std::size_t>& rows,
                                   std::span<const float> query) const;
  // The full-precision vector of one row; empty when it is no longer stored.
  std::vector<float> _storedVector(DatabaseService& store, std::size_t row) const;
  // The rows at or above the floor (given the best exact score) among those `keep` accepts, by
  // full-precision score best first, enough of them to hold `items` media: the best candidates
  // of the coarse scores are re-scored, more of them while too few pass. Each pair is a row and
  // its exact score.
  template <typename Keep>
  std::vector<std::pair<std::size_t, double>> _rankRows(DatabaseService& store, std::span<const float> query,
                                                        std::span<const float> coarse, std::size_t items,
                                                        ScorePrecision precision,
                                                        const std::function<double(double best)>& floorOfBest,
                                                        Keep keep) const;
  // Those of `named` the index holds, in their order.
  std::vector<qint64> _indexedOnly(const std::vector<qint64>& named) const;
  std::vector<TranscriptHit> _transcriptTierMatches(DatabaseService& store, const QString& query,
                                                    const QString& mediaScope) const;

  std::shared_ptr<const SearchIndexRows> _rows;
  LibraryPart _part;
  RowSide _side;
  QString _modelId;
  std::shared_ptr<std::vector<float>> _scanBuffer;
};

}  // namespace zentu
