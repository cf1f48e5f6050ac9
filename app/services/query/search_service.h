// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The in-memory semantic index of the library: every stored image embedding of the active
// model, coded compactly in one block (compact_embeddings.h), against which an encoded text
// query is scored by dot product. The coarse scan picks the best few hundred rows; those are
// scored again from their full-precision vectors, read from the store, so that the ranking is
// the exact one while the memory held is a quarter of the vectors'. It answers the plain
// search (people by name and videos by transcript ahead of the embedding hits), "find
// similar" for one item, and the per-candidate semantic scores of the query engine.
//
// The scans and the reads beside them (search_index_read.h) run on the thread of the library
// reader when there is one: at a million items one search scans and reads for 30 to 70 ms, longer
// than the UI thread may wait. They share the rows with the service, which replaces them whole
// when the index is read anew and changes them in place (bringing them up to date) on that same
// thread, so that a change and a search's read never overlap.

#include "app/models/library_part.h"
#include "app/services/inference/query_encoder.h"
#include "app/services/query/search_index_loader.h"
#include "app/services/query/search_index_read.h"
#include "app/utils/bool_notifier.h"
#include "app/utils/owner_lifetime.h"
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
class LibraryReader;
class VisualSimilarity;

class SearchService {
 public:
  static constexpr qint64 kReloadDebounceMs = 750;

  // Reads the active model id and codes that model's embeddings, from the search vectors' file
  // beside the library when it matches the library (search_index_loader.h); the public part is
  // shown. A stored vector of another length than the first fails the
  // load with EmbeddingDimensionError. Searches run on `reader`'s thread when there is one, else
  // in place; the reader must outlive the service.
  static QCoro::Task<std::unique_ptr<SearchService>> load(DatabaseService& database, QueryEncoder queryEncoder,
                                                          TimerSource& timers, LibraryReader* reader = nullptr);

  // Without a query encoder (no text model yet) the index never holds vectors: it only follows the
  // part of the library shown, and every semantic answer is empty.
  SearchService(DatabaseService& database, QueryEncoder queryEncoder, TimerSource& timers, QString modelId,
                LibraryReader* reader = nullptr);
  ~SearchService();
  SearchService(const SearchService&) = delete;
  SearchService& operator=(const SearchService&) = delete;

  // mediaScope: "photos", "videos", or anything else for all media.
  QCoro::Task<std::vector<SearchResult>> search(QString query, QString mediaScope, SearchSensitivity sensitivity,
                                                qint64 limit);
  // The items most like the item's (first) stored vector, best first: each once, by its best row,
  // never the item itself, at most `count` of them. With visual similarity in use, an item with
  // the image featurizer's features is compared by them instead (at most `count`, whatever the
  // sensitivity: their cosines are on another scale than the picture-search vectors').
  QCoro::Task<std::vector<SearchResult>> findSimilar(qint64 mediaId, SearchSensitivity sensitivity, qint64 count);
  // Compares by the image featurizer's features (visual_similarity.h), for a picture-search model
  // that is a stand-in; each reload reads them anew too. Set once, before the first search.
  void useVisualSimilarity(std::shared_ptr<VisualSimilarity> visual) { _visual = std::move(visual); }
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
  // to the rows of libraryPart(). Not to be read while a reload runs: its change of the rows
  // runs on a worker.
  const CompactEmbeddings& matrix() const { return _rows->matrix; }
  const std::vector<RowSide>& rowSides() const { return _rows->sides; }
  const QSet<qint64>& videoMediaIds() const { return _rows->videoMediaIds; }
  // The rows of the part shown; whether it has any, and a row of `mediaId` (none while the rows
  // change).
  std::size_t shownRows() const { return _privateMode ? _privateRows : _publicRows; }
  bool holdsRows() const { return shownRows() > 0; }
  // Whether findSimilar has something to compare the item by.
  bool holdsMedia(qint64 mediaId) const;

  // The coded rows of the library, from the search vectors' file beside a library in a file (read
  // on a worker, search_index_loader.h; `shown`: the index shown now), else the part's own rows
  // from the stored vectors; the video ids of the library.
  static QCoro::Task<SearchIndexLoad> _readRows(DatabaseService& database, QString modelId, LibraryPart part,
                                                std::optional<ShownSearchIndex> shown);
  static QCoro::Task<QSet<qint64>> _readVideoMediaIds(DatabaseService& database);

 private:
  std::function<void()> _onReloaded;

  // Makes the index what `read` says (search_index_loader.h: changed in place or replaced), on
  // the reader's thread when there is one. A change in place must not begin while another runs.
  QCoro::Task<void> _install(SearchIndexLoad read, QSet<qint64> videoMediaIds);
  void _clear();
  // Until no change of the rows runs.
  QCoro::Task<void> _rowsSettled();
  // `work` done on a read of the index made now, for the part shown now, with the store of the
  // thread it runs on: the reader's, or the service's own in place. Its result or its exception.
  template <typename Work>
  QCoro::Task<std::invoke_result_t<Work&, SearchIndexRead&, DatabaseService&>> _readIndex(Work work);
  // The media of the people whose name holds the query, read on a worker's connection: over a
  // large library's faces the read is longer than the UI thread may wait. A failed read logs and
  // gives none.
  static QCoro::Task<std::vector<qint64>> _faceClusterMatches(DatabaseService& database, QString query,
                                                              LibraryPart part);
  QCoro::Task<void> _reloadLogged();

  DatabaseService& _database;
  QueryEncoder _queryEncoder;
  TimerSource& _timers;
  const QString _modelId;
  LibraryReader* const _reader;
  // Changed in place on the reader's thread, in turn with the searches' reads; else replaced whole.
  std::shared_ptr<SearchIndexRows> _rows = std::make_shared<SearchIndexRows>();
  // What the rows were read from (a reload of a library in memory ignores it); none once emptied.
  std::optional<SearchIndexState> _shown;
  // Whether a reload changes the rows in place on the reader's thread now; its changes wake the
  // waiters of _rowsSettled.
  BoolNotifier _rowsChanging;
  // The rows' counts of each part, kept here for the UI thread while a change runs.
  std::size_t _publicRows = 0;
  std::size_t _privateRows = 0;
  // The last scan's scores, lent to each search that scans (search_index_read.h).
  std::shared_ptr<std::vector<float>> _scanBuffer;
  bool _privateMode = false;
  // Counts the reads begun (and dispose): a read that ends after a later one began is dropped.
  std::uint64_t _readGeneration = 0;
  std::unique_ptr<Timer> _reloadTimer;
  std::shared_ptr<VisualSimilarity> _visual;
  // Ends when the service goes, so that a coroutine resumed afterwards touches nothing.
  OwnerLifetime _lifetime;
};

}  // namespace zentu
