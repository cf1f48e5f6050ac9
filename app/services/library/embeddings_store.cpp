// SPDX-License-Identifier: GPL-3.0-or-later
// Image embeddings: the vectors the cloud returns for each photo and video frame, the
// questions the upload and search jobs ask about them, and the vector blob every float vector
// of the library is stored in.

#include "app/services/library/database_service.h"
#include "app/services/library/reader_connection.h"
#include "app/services/library/statement_rows.h"
#include "shared/vector_blob.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

namespace zentu {
namespace {

// The upload takes media in batches of this size, and video frames for this many videos.
constexpr qint64 kMissingEmbeddingBatch = 64;
constexpr qint64 kMissingFramesBatch = 8;

const QString kNoVectorOfModel =
    QStringLiteral("NOT EXISTS (SELECT 1 FROM embeddings e WHERE e.media_id = m.id AND e.model_id = ?)");
const QString kNewestFirst = QStringLiteral(" ORDER BY m.date_taken DESC NULLS LAST, m.indexed_at DESC LIMIT ?");

template <typename T>
T required(const std::optional<T>& value, const char* column) {
  if (!value) {
    throw DatabaseException(SQLITE_MISMATCH,
                            QStringLiteral("embeddings column %1 is NULL").arg(QString::fromLatin1(column)));
  }
  return *value;
}

}  // namespace

// ---- the vector blob

QByteArray DatabaseService::_floatsToBlob(std::span<const float> values) {
  QByteArray blob(static_cast<qsizetype>(values.size() * kVectorBlobBytesPerValue), Qt::Uninitialized);
  encodeVectorBlobInto(values, std::as_writable_bytes(std::span<char>(blob.data(), static_cast<size_t>(blob.size()))));
  return blob;
}

std::vector<float> DatabaseService::_blobToFloats(const QByteArray& blob) {
  return decodeVectorBlob(std::as_bytes(std::span<const char>(blob.constData(), static_cast<size_t>(blob.size()))));
}

EmbeddingRecord DatabaseService::_rowToEmbedding(const SqlRow& row) {
  // The row id is not part of the record, but a row without an integer id is not a stored row.
  required(row.integer(QStringLiteral("id")), "id");
  EmbeddingRecord record;
  record.mediaId = required(row.integer(QStringLiteral("media_id")), "media_id");
  record.modelId = required(row.text(QStringLiteral("model_id")), "model_id");
  record.timestampMs = required(row.integer(QStringLiteral("timestamp_ms")), "timestamp_ms");
  record.vector = _blobToFloats(required(row.bytes(QStringLiteral("embedding")), "embedding"));
  record.createdAt = required(row.integer(QStringLiteral("created_at")), "created_at");
  return record;
}

// ---- vectors

qint64 DatabaseService::upsertEmbedding(const EmbeddingRecord& record) {
  Statement st(_db, QStringLiteral(
                        "INSERT OR REPLACE INTO embeddings (media_id, model_id, timestamp_ms, embedding, created_at) "
                        "VALUES (?, ?, ?, ?, ?)"));
  st.bindAll(record.mediaId, record.modelId, record.timestampMs, _floatsToBlob(record.vector), record.createdAt);
  st.run();
  return sqlite3_last_insert_rowid(_db.handle());
}

std::optional<EmbeddingRecord> DatabaseService::getEmbedding(qint64 mediaId, const QString& modelId) {
  Statement st(_db, QStringLiteral(
                        "SELECT * FROM embeddings WHERE media_id = ? AND model_id = ? ORDER BY created_at DESC LIMIT 1"));
  st.bindAll(mediaId, modelId);
  if (!st.step()) return std::nullopt;
  return _rowToEmbedding(st.row());
}

// The privacy switch of semantic search: private mode searches the private part of the
// library, otherwise the public part. "Inside a folder" is folderClause's test, with the
// private folders' trailing separators trimmed once rather than once per row: the test runs
// for every stored vector, and at 100,000 rows the repeated trimming was most of its cost.
static QString embeddingsOfModelSql(const QString& columns, bool privateOnly) {
  return QStringLiteral(
             "WITH private_folder(path) AS MATERIALIZED ("
             "SELECT rtrim(path, '/\\') FROM scan_folders WHERE is_private = 1) "
             "SELECT %1 FROM embeddings e JOIN media m ON m.id = e.media_id WHERE e.model_id = ? AND %2EXISTS ("
             "SELECT 1 FROM private_folder pf WHERE substr(m.file_path, 1, length(pf.path) + 1) "
             "IN (pf.path || '/', pf.path || '\\'))")
      .arg(columns, privateOnly ? QString() : QStringLiteral("NOT "));
}

std::vector<EmbeddingRecord> DatabaseService::getEmbeddingsForModel(const QString& modelId, bool privateOnly) {
  Statement st(_db, embeddingsOfModelSql(QStringLiteral("e.*"), privateOnly));
  st.bindAll(modelId);
  std::vector<EmbeddingRecord> records;
  while (st.step()) records.push_back(_rowToEmbedding(st.row()));
  return records;
}

// The index read, by row id: the order in which the model's index hands the rows over, so the
// order costs no sorting, and the one the parallel read reproduces range by range.
static QString embeddingBlobsOfModelSql(bool privateOnly, const QString& moreConditions = QString()) {
  return embeddingsOfModelSql(QStringLiteral("e.media_id, e.timestamp_ms, e.embedding"), privateOnly) +
         moreConditions + QStringLiteral(" ORDER BY e.id");
}

void DatabaseService::readEmbeddingBlobsForModel(
    const QString& modelId, bool privateOnly,
    const std::function<void(qint64 mediaId, qint64 timestampMs, std::span<const std::byte> blob)>& row) {
  Statement st(_db, embeddingBlobsOfModelSql(privateOnly));
  st.bindAll(modelId);
  while (st.step()) row(st.columnInt64(0), st.columnInt64(1), st.columnBlobView(2));
}

void DatabaseService::readEmbeddingBlobsOfMedia(
    const QString& modelId, bool privateOnly, const std::vector<qint64>& mediaIds,
    const std::function<void(qint64 mediaId, qint64 timestampMs, std::span<const std::byte> blob)>& row) {
  // Ids go in lists of a fixed length, so that one prepared statement serves every list but the
  // last, and no list passes SQLite's limit on parameters.
  constexpr std::size_t kIdsPerStatement = 256;
  const auto sqlFor = [&](std::size_t count) {
    QString marks = QStringLiteral("?");
    for (std::size_t i = 1; i < count; ++i) marks += QStringLiteral(",?");
    return embeddingsOfModelSql(QStringLiteral("e.media_id, e.timestamp_ms, e.embedding"), privateOnly) +
           QStringLiteral(" AND e.media_id IN (%1)").arg(marks);
  };
  std::optional<Statement> full;
  for (std::size_t start = 0; start < mediaIds.size(); start += kIdsPerStatement) {
    const std::size_t count = std::min(kIdsPerStatement, mediaIds.size() - start);
    std::optional<Statement> last;
    if (count == kIdsPerStatement && !full) full.emplace(_db, sqlFor(count));
    if (count < kIdsPerStatement) last.emplace(_db, sqlFor(count));
    Statement& st = count == kIdsPerStatement ? *full : *last;
    st.reset();
    std::vector<SqlValue> values{toSqlValue(modelId)};
    for (std::size_t i = 0; i < count; ++i) values.push_back(toSqlValue(mediaIds[start + i]));
    st.bindList(values);
    while (st.step()) row(st.columnInt64(0), st.columnInt64(1), st.columnBlobView(2));
  }
}

// ---- the semantic index's read
//
// Reading 100,000 vectors on one connection is a few hundred thousand page reads one after
// another; the operating system serves them from its cache as fast for several readers as for
// one. So a large library is read by several read-only connections at once (the write-ahead
// journal lets readers proceed side by side), each taking a range of row ids straight into its
// place in the matrix: the model's rows are counted and cut into ranges of equal count first,
// so every range knows where its rows go. Rows the privacy test leaves out leave gaps that are
// closed afterwards.
//
// Every reader must see the same library, or the matrix could mix two states of it (a vector
// counted in one range and read in none, or a folder private for one reader and not for
// another). The readers begin their snapshots between two readings of the store connection's
// data_version, which changes whenever another connection commits: equal readings mean that
// no commit came between, so the count, the ranges and every snapshot are of one state.
// Otherwise it starts again. Anything the parallel read does not take as it stands (a vector
// of another length, a reader that cannot open, an in-memory library, an open transaction on
// the store's connection) hands the whole read to the store's own connection, whose result
// and errors are the ones this read has always had.

namespace {

qint64 dataVersion(Connection& db) {
  Statement st(db, QStringLiteral("PRAGMA data_version"));
  return st.step() ? st.columnInt64(0) : 0;
}

struct ReaderRange {
  qint64 firstId = 0;
  qint64 lastId = 0;
  std::size_t start = 0;     // the matrix row its first row goes to
  std::size_t capacity = 0;  // the model's rows in the range
  std::size_t rows = 0;      // the rows read into it
  // A row this read does not take as it stands: the store's own read decides.
  bool irregular = false;
  bool failed = false;
};

struct MatrixTarget {
  float* values;
  std::int64_t* mediaIds;
  std::int64_t* timestampsMs;
  std::size_t dim;
};

void readRange(Connection& db, const QString& sql, const QString& modelId, const MatrixTarget& target,
               ReaderRange& range) noexcept {
  try {
    Statement st(db, sql);
    st.bindAll(modelId, range.firstId, range.lastId);
    const std::size_t blobBytes = target.dim * kVectorBlobBytesPerValue;
    while (st.step()) {
      const std::span<const std::byte> blob = st.columnBlobView(2);
      // More rows than were counted cannot come inside one snapshot; checked all the same, as
      // it guards the buffer.
      if (range.rows == range.capacity || blob.size() != blobBytes) {
        range.irregular = true;
        return;
      }
      const std::size_t row = range.start + range.rows;
      decodeVectorBlobInto(blob, {target.values + row * target.dim, target.dim});
      target.mediaIds[row] = st.columnInt64(0);
      target.timestampsMs[row] = st.columnInt64(1);
      ++range.rows;
    }
  } catch (...) {
    range.failed = true;
  }
}

}  // namespace

PackedEmbeddings DatabaseService::readEmbeddingMatrixForModel(const QString& modelId, bool privateOnly,
                                                              EmbeddingBufferSource bufferSource,
                                                              const EmbeddingReadOptions& options) {
  if (std::optional<PackedEmbeddings> packed =
          _readEmbeddingMatrixInParallel(modelId, privateOnly, bufferSource, options)) {
    return std::move(*packed);
  }
  return _readEmbeddingMatrixOnOwnConnection(modelId, privateOnly, bufferSource);
}

PackedEmbeddings DatabaseService::_readEmbeddingMatrixOnOwnConnection(const QString& modelId, bool privateOnly,
                                                                      EmbeddingBufferSource bufferSource) {
  // The model's row count over the whole library bounds the rows read, so the matrix is sized
  // once and every vector is copied once, straight from SQLite's page into its row.
  const auto expectedRows = static_cast<std::size_t>(std::max<qint64>(0, countEmbeddingsOfModel(modelId)));
  EmbeddingMatrixBuilder builder(expectedRows, bufferSource);
  readEmbeddingBlobsForModel(modelId, privateOnly,
                             [&](qint64 mediaId, qint64 timestampMs, std::span<const std::byte> blob) {
                               builder.addBlob(mediaId, timestampMs, blob);
                             });
  return {std::move(builder).build(), expectedRows};
}

std::optional<PackedEmbeddings> DatabaseService::_readEmbeddingMatrixInParallel(
    const QString& modelId, bool privateOnly, EmbeddingBufferSource bufferSource,
    const EmbeddingReadOptions& options) {
  if (_path.isEmpty() || _db.handle() == nullptr || sqlite3_get_autocommit(_db.handle()) == 0) return std::nullopt;
  const QString rangeSql = embeddingBlobsOfModelSql(privateOnly, QStringLiteral(" AND e.id BETWEEN ? AND ?"));
  try {
    for (int attempt = 0; attempt < options.snapshotAttempts; ++attempt) {
      const qint64 versionBefore = dataVersion(_db);
      const qint64 total = countEmbeddingsOfModel(modelId);
      if (total <= 0) return std::nullopt;
      const auto rowCount = static_cast<std::size_t>(total);
      const std::size_t readers =
          std::min<std::size_t>(options.readers, rowCount / std::max<std::size_t>(1, options.minRowsPerReader));
      if (readers < 2) return std::nullopt;

      // The length every row should have: the model's first row's.
      std::size_t dim = 0;
      {
        Statement st(_db, QStringLiteral("SELECT embedding FROM embeddings WHERE model_id = ? ORDER BY id LIMIT 1"));
        st.bindAll(modelId);
        if (!st.step()) continue;  // deleted since it was counted
        const std::size_t bytes = st.columnBlobView(0).size();
        if (bytes == 0 || bytes % kVectorBlobBytesPerValue != 0) return std::nullopt;
        dim = bytes / kVectorBlobBytesPerValue;
      }

      // Ranges of equal row count, from the model's index alone.
      std::vector<ReaderRange> ranges(readers);
      bool counted = true;
      {
        Statement at(_db, QStringLiteral("SELECT id FROM embeddings WHERE model_id = ? ORDER BY id LIMIT 1 OFFSET ?"));
        for (std::size_t i = 0; i < readers; ++i) {
          ranges[i].start = rowCount * i / readers;
          ranges[i].capacity = rowCount * (i + 1) / readers - ranges[i].start;
          ranges[i].lastId = std::numeric_limits<qint64>::max();
          if (i == 0) {
            ranges[i].firstId = std::numeric_limits<qint64>::min();
            continue;
          }
          at.reset();
          at.bindAll(modelId, static_cast<qint64>(ranges[i].start));
          if (!at.step()) {
            counted = false;  // deleted since they were counted
            break;
          }
          ranges[i].firstId = at.columnInt64(0);
          ranges[i - 1].lastId = ranges[i].firstId - 1;
        }
      }
      if (!counted) continue;

      std::vector<ReaderConnection> connections;
      connections.reserve(readers);
      for (std::size_t i = 0; i < readers; ++i) {
        std::optional<ReaderConnection> reader = openReader(_path);
        if (!reader) return std::nullopt;
        // The snapshot begins with the transaction's first read.
        execSql(reader->get().handle(), QStringLiteral("BEGIN"));
        Statement(reader->get(), QStringLiteral("SELECT COUNT(*) FROM sqlite_master")).step();
        connections.push_back(std::move(*reader));
      }
      if (options.beforeSnapshotCheck) options.beforeSnapshotCheck();
      if (dataVersion(_db) != versionBefore) continue;

      EmbeddingBuffer values = bufferSource(rowCount * dim);
      std::vector<std::int64_t> mediaIds(rowCount);
      std::vector<std::int64_t> timestampsMs(rowCount);
      const MatrixTarget target{values.get(), mediaIds.data(), timestampsMs.data(), dim};
      {
        std::vector<std::jthread> workers;
        for (std::size_t i = 1; i < readers; ++i) {
          try {
            workers.emplace_back(readRange, std::ref(connections[i].get()), std::cref(rangeSql), std::cref(modelId),
                                 std::cref(target), std::ref(ranges[i]));
          } catch (const std::system_error&) {
            readRange(connections[i].get(), rangeSql, modelId, target, ranges[i]);
          }
        }
        readRange(connections[0].get(), rangeSql, modelId, target, ranges[0]);
      }  // joined here
      if (std::any_of(ranges.begin(), ranges.end(), [](const ReaderRange& r) { return r.irregular || r.failed; })) {
        return std::nullopt;
      }

      // Close the gaps of rows the privacy test left out, range after range (a range only ever
      // moves towards the start, over rows already moved).
      std::size_t packed = 0;
      for (const ReaderRange& range : ranges) {
        if (range.start != packed && range.rows > 0) {
          std::memmove(values.get() + packed * dim, values.get() + range.start * dim, range.rows * dim * sizeof(float));
          std::copy_n(mediaIds.begin() + static_cast<std::ptrdiff_t>(range.start), range.rows,
                      mediaIds.begin() + static_cast<std::ptrdiff_t>(packed));
          std::copy_n(timestampsMs.begin() + static_cast<std::ptrdiff_t>(range.start), range.rows,
                      timestampsMs.begin() + static_cast<std::ptrdiff_t>(packed));
        }
        packed += range.rows;
      }
      mediaIds.resize(packed);
      timestampsMs.resize(packed);
      return PackedEmbeddings{
          EmbeddingMatrix::fromPackedRows(std::move(values), dim, std::move(mediaIds), std::move(timestampsMs)),
          rowCount};
    }
  } catch (const DatabaseException&) {
    // The own connection's read reports what is wrong, if anything still is.
    return std::nullopt;
  }
  return std::nullopt;
}

qint64 DatabaseService::countEmbeddingsOfModel(const QString& modelId) {
  Statement st(_db, QStringLiteral("SELECT COUNT(*) FROM embeddings WHERE model_id = ?"));
  st.bindAll(modelId);
  return st.step() ? st.columnInt64(0) : 0;
}

qint64 DatabaseService::countMediaMissingEmbedding(const QString& modelId) {
  Statement st(_db, QStringLiteral("SELECT COUNT(*) AS c FROM public_media m WHERE ") + kNoVectorOfModel);
  st.bindAll(modelId);
  return st.step() ? st.columnInt64(0) : 0;
}

// Left-out ids travel as one JSON parameter, so an upload run may skip any number of items
// without reaching SQLite's limit on bound parameters.
std::vector<MediaItem> DatabaseService::getMediaMissingEmbedding(const QSet<qint64>& excludedIds,
                                                                 const QString& modelId) {
  QString sql = QStringLiteral("SELECT m.* FROM public_media m WHERE ") + kNoVectorOfModel;
  std::vector<SqlValue> parameters{modelId};
  if (!excludedIds.isEmpty()) {
    sql += QStringLiteral(" AND m.id NOT IN (SELECT value FROM json_each(?))");
    parameters.push_back(idListJson(std::vector<qint64>(excludedIds.begin(), excludedIds.end())));
  }
  sql += QStringLiteral(" AND (m.media_type = ? OR (m.media_type = 'video' AND m.video_poster_only = 1))") + kNewestFirst;
  parameters.push_back(QStringLiteral("image"));
  parameters.push_back(kMissingEmbeddingBatch);
  Statement st(_db, sql);
  st.bindList(parameters);
  return mediaRows(st);
}

// The ids an upload run already handled are left out here too: otherwise eight newest videos
// that keep failing would fill every answer and no older video would ever be reached.
std::vector<MediaItem> DatabaseService::getVideosMissingFrames(const QString& modelId,
                                                               const QSet<qint64>& excludedIds) {
  QString sql = QStringLiteral("SELECT m.* FROM public_media m WHERE ") + kNoVectorOfModel;
  std::vector<SqlValue> parameters{modelId};
  if (!excludedIds.isEmpty()) {
    sql += QStringLiteral(" AND m.id NOT IN (SELECT value FROM json_each(?))");
    parameters.push_back(idListJson(std::vector<qint64>(excludedIds.begin(), excludedIds.end())));
  }
  sql += QStringLiteral(" AND m.media_type = 'video' AND m.video_poster_only = 0") + kNewestFirst;
  parameters.push_back(kMissingFramesBatch);
  Statement st(_db, sql);
  st.bindList(parameters);
  return mediaRows(st);
}

// ---- older models

qint64 DatabaseService::deleteEmbeddingsExcept() {
  Statement st(_db, QStringLiteral("DELETE FROM embeddings WHERE model_id != ?"));
  st.bindAll(kSearchModelId);
  st.run();
  return sqlite3_changes(_db.handle());
}

QStringList DatabaseService::getDistinctEmbeddingModelIds() {
  Statement st(_db, QStringLiteral("SELECT DISTINCT model_id FROM embeddings ORDER BY model_id"));
  QStringList ids;
  while (st.step()) ids << st.columnText(0);
  return ids;
}

bool DatabaseService::hasStaleEmbeddings() {
  const QStringList ids = getDistinctEmbeddingModelIds();
  return std::any_of(ids.begin(), ids.end(), [](const QString& id) { return id != kSearchModelId; });
}

}  // namespace zentu
