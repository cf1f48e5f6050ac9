// Image embeddings: the vectors the cloud returns for each photo and video frame, the
// questions the upload and search jobs ask about them, and the vector blob every float vector
// of the library is stored in.

#include "app/services/library/database_service.h"
#include "shared/vector_blob.h"

#include <sqlite3.h>

#include <algorithm>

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

std::vector<MediaItem> mediaRows(Statement& st) {
  std::vector<MediaItem> items;
  while (st.step()) items.push_back(DatabaseService::_rowToMedia(st.row()));
  return items;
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
  return sqlite3_last_insert_rowid(_db);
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

void DatabaseService::readEmbeddingBlobsForModel(
    const QString& modelId, bool privateOnly,
    const std::function<void(qint64 mediaId, qint64 timestampMs, std::span<const std::byte> blob)>& row) {
  Statement st(_db, embeddingsOfModelSql(QStringLiteral("e.media_id, e.timestamp_ms, e.embedding"), privateOnly));
  st.bindAll(modelId);
  while (st.step()) row(st.columnInt64(0), st.columnInt64(1), st.columnBlobView(2));
}

qint64 DatabaseService::countEmbeddingsOfModel(const QString& modelId) {
  Statement st(_db, QStringLiteral("SELECT COUNT(*) FROM embeddings WHERE model_id = ?"));
  st.bindAll(modelId);
  return st.step() ? st.columnInt64(0) : 0;
}

qint64 DatabaseService::countMediaMissingEmbedding(const QString& modelId) {
  Statement st(_db, QStringLiteral("SELECT COUNT(*) AS c FROM media m WHERE ") + kNoVectorOfModel);
  st.bindAll(modelId);
  return st.step() ? st.columnInt64(0) : 0;
}

// Left-out ids travel as one JSON parameter, so an upload run may skip any number of items
// without reaching SQLite's limit on bound parameters.
std::vector<MediaItem> DatabaseService::getMediaMissingEmbedding(const QSet<qint64>& excludedIds,
                                                                 const QString& modelId) {
  QString sql = QStringLiteral("SELECT m.* FROM media m WHERE ") + kNoVectorOfModel;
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
  QString sql = QStringLiteral("SELECT m.* FROM media m WHERE ") + kNoVectorOfModel;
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
  return sqlite3_changes(_db);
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
