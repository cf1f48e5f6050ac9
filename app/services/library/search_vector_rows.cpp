// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/library/search_vector_rows.h"

#include "app/services/library/folder_clause.h"
#include "app/services/library/sqlite.h"
#include "app/utils/content_digest.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace zentu {

namespace {

// A row of the model whole (id, media, time, creation, vector), from a statement that selects
// those columns in that order, folded onto `stamp` (as the files' edge stamps were always folded).
std::uint64_t rowStamp(const Statement& st, std::uint64_t stamp = 0) {
  const std::int64_t fields[] = {st.columnInt64(0), st.columnInt64(1), st.columnInt64(2), st.columnInt64(3)};
  stamp = foldDigest(stamp, digestBytes(std::as_bytes(std::span(fields))));
  return foldDigest(stamp, digestBytes(st.columnBlobView(4)));
}

qint64 countOf(Connection& db, const QString& sql, const QString& modelId, std::optional<qint64> rowId = std::nullopt) {
  Statement st(db, sql);
  if (rowId) {
    st.bindAll(modelId, *rowId);
  } else {
    st.bindAll(modelId);
  }
  return st.step() ? st.columnInt64(0) : 0;
}

}  // namespace

SearchVectorBasis readSearchVectorBasis(Connection& db, const QString& modelId, std::optional<qint64> upToRowId) {
  const qint64 upTo = upToRowId.value_or(std::numeric_limits<qint64>::max());
  SearchVectorBasis basis;
  basis.modelId = modelId.toStdString();
  // The model's rows are counted as every row less the others': a count of the whole table counts
  // an index's entries page by page (a few milliseconds at a million), where a count of the
  // model's rows steps through each of them (about 150 ms, the longest step of a load). The
  // other models' rows and those after `upTo` are most often none or few, each a range of an
  // index (after a change of model, the old model's are counted one by one, as before).
  {
    Statement all(db, QStringLiteral("SELECT COUNT(*) FROM embeddings"));
    const qint64 every = all.step() ? all.columnInt64(0) : 0;
    const qint64 others =
        countOf(db, QStringLiteral("SELECT COUNT(*) FROM embeddings WHERE model_id < ?1"), modelId) +
        countOf(db, QStringLiteral("SELECT COUNT(*) FROM embeddings WHERE model_id > ?1"), modelId);
    const qint64 later =
        upToRowId ? countOf(db, QStringLiteral("SELECT COUNT(*) FROM embeddings WHERE model_id = ? AND id > ?"),
                            modelId, upTo)
                  : 0;
    basis.storedRows = every - others - later;
    Statement last(db, QStringLiteral("SELECT MAX(id) FROM embeddings WHERE model_id = ? AND id <= ?"));
    last.bindAll(modelId, upTo);
    if (last.step()) basis.lastRowId = last.columnInt64(0);
  }
  // The first and the last row whole: a library made afresh in the same place, with as many
  // rows under the same last id, differs in them, down to their creation times and vectors.
  std::uint64_t stamp = 0;
  for (const char* order : {"ASC", "DESC"}) {
    Statement st(db, QStringLiteral("SELECT id, media_id, timestamp_ms, created_at, embedding FROM embeddings "
                                    "WHERE model_id = ? AND id <= ? ORDER BY id %1 LIMIT 1")
                         .arg(QLatin1String(order)));
    st.bindAll(modelId, upTo);
    if (st.step()) stamp = rowStamp(st, stamp);
  }
  basis.edgeStamp = stamp;
  return basis;
}

std::optional<ModelRowStamp> readFirstModelRow(Connection& db, const QString& modelId) {
  Statement st(db, QStringLiteral("SELECT id, media_id, timestamp_ms, created_at, embedding FROM embeddings "
                                  "WHERE model_id = ? ORDER BY id LIMIT 1"));
  st.bindAll(modelId);
  if (!st.step()) return std::nullopt;
  return ModelRowStamp{st.columnInt64(0), rowStamp(st)};
}

std::optional<std::uint64_t> readModelRowStamp(Connection& db, const QString& modelId, qint64 rowId) {
  Statement st(db, QStringLiteral("SELECT id, media_id, timestamp_ms, created_at, embedding FROM embeddings "
                                  "WHERE model_id = ? AND id = ?"));
  st.bindAll(modelId, rowId);
  if (!st.step()) return std::nullopt;
  return rowStamp(st);
}

std::vector<ModelVectorKey> readModelVectorKeysUpTo(Connection& db, const QString& modelId, qint64 upToRowId) {
  // The unary pluses keep the planner off the model's index and the row ids, whose rows it would
  // then read one by one: the unique index of (media, time, model) holds every column asked for.
  Statement st(db, QStringLiteral("SELECT id, media_id, timestamp_ms FROM embeddings WHERE +model_id = ? AND +id <= ?"));
  st.bindAll(modelId, upToRowId);
  std::vector<ModelVectorKey> keys;
  while (st.step()) keys.push_back({st.columnInt64(0), st.columnInt64(1), st.columnInt64(2)});
  std::sort(keys.begin(), keys.end(), [](const ModelVectorKey& a, const ModelVectorKey& b) { return a.rowId < b.rowId; });
  return keys;
}

void readModelVectorsAfter(Connection& db, const QString& modelId, qint64 afterRowId,
                           const std::function<void(qint64 mediaId, qint64 timestampMs,
                                                    std::span<const std::byte> blob)>& row) {
  Statement st(db, QStringLiteral("SELECT e.media_id, e.timestamp_ms, e.embedding FROM embeddings e "
                                  "JOIN media m ON m.id = e.media_id WHERE e.model_id = ? AND e.id > ? ORDER BY e.id"));
  st.bindAll(modelId, afterRowId);
  while (st.step()) row(st.columnInt64(0), st.columnInt64(1), st.columnBlobView(2));
}

std::vector<qint64> readPrivateMediaIds(Connection& db) {
  // The folders first (CROSS JOIN keeps them outside), so that each is two ranges of the path
  // index rather than a test of every item.
  Statement st(db, QStringLiteral("SELECT DISTINCT m.id FROM scan_folders sf CROSS JOIN media m ON %1 "
                                  "WHERE sf.is_private = 1 ORDER BY m.id")
                       .arg(folderRangeClause(QStringLiteral("m.file_path"), QStringLiteral("sf.path"))));
  std::vector<qint64> ids;
  while (st.step()) ids.push_back(st.columnInt64(0));
  return ids;
}

}  // namespace zentu
