#include "app/services/library/search_vector_rows.h"

#include "app/services/library/folder_clause.h"
#include "app/services/library/sqlite.h"

#include <cstdint>
#include <limits>

namespace zentu {

SearchVectorBasis readSearchVectorBasis(Connection& db, const QString& modelId, std::optional<qint64> upToRowId) {
  const qint64 upTo = upToRowId.value_or(std::numeric_limits<qint64>::max());
  SearchVectorBasis basis;
  basis.modelId = modelId.toStdString();
  {
    Statement st(db, QStringLiteral(
                         "SELECT COUNT(*), COALESCE(MAX(id), 0) FROM embeddings WHERE model_id = ? AND id <= ?"));
    st.bindAll(modelId, upTo);
    if (st.step()) {
      basis.storedRows = st.columnInt64(0);
      basis.lastRowId = st.columnInt64(1);
    }
  }
  // The first and the last row whole: a library made afresh in the same place, with as many
  // rows under the same last id, differs in them, down to their creation times and vectors.
  std::uint64_t stamp = 0;
  for (const char* order : {"ASC", "DESC"}) {
    Statement st(db, QStringLiteral("SELECT id, media_id, timestamp_ms, created_at, embedding FROM embeddings "
                                    "WHERE model_id = ? AND id <= ? ORDER BY id %1 LIMIT 1")
                         .arg(QLatin1String(order)));
    st.bindAll(modelId, upTo);
    if (!st.step()) continue;
    const std::int64_t fields[] = {st.columnInt64(0), st.columnInt64(1), st.columnInt64(2), st.columnInt64(3)};
    stamp = foldDigest(stamp, digestBytes(std::as_bytes(std::span(fields))));
    stamp = foldDigest(stamp, digestBytes(st.columnBlobView(4)));
  }
  basis.edgeStamp = stamp;
  return basis;
}

void readModelVectorsAfter(Connection& db, const QString& modelId, qint64 afterRowId,
                           const std::function<void(qint64 mediaId, qint64 timestampMs,
                                                    std::span<const std::byte> blob)>& row) {
  Statement st(db, QStringLiteral("SELECT e.media_id, e.timestamp_ms, e.embedding FROM embeddings e "
                                  "JOIN media m ON m.id = e.media_id WHERE e.model_id = ? AND e.id > ? ORDER BY e.id"));
  st.bindAll(modelId, afterRowId);
  while (st.step()) row(st.columnInt64(0), st.columnInt64(1), st.columnBlobView(2));
}

bool hasModelVectorOfMedia(Connection& db, const QString& modelId, qint64 mediaId, qint64 upToRowId) {
  Statement st(db, QStringLiteral("SELECT 1 FROM embeddings WHERE media_id = ? AND model_id = ? AND id <= ? LIMIT 1"));
  st.bindAll(mediaId, modelId, upToRowId);
  return st.step();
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
