// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The reads of the library that the search vectors' file is checked against and brought up to
// date from, on a connection of the caller's (a reader on a worker, inside one read transaction
// so that they all see one state of the library).

#include "shared/search_vector_format.h"

#include <QString>

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

class Connection;

namespace zentu {

// The model's stored vectors in the whole library whose row id is at most `upToRowId` (all of
// them when absent): their count, last row id and edge stamp (search_vector_format.h). Reads the
// model's index and two rows.
SearchVectorBasis readSearchVectorBasis(Connection& db, const QString& modelId,
                                        std::optional<qint64> upToRowId = std::nullopt);

// A stored vector of the model, whole: its row id and a digest of all its fields.
struct ModelRowStamp {
  qint64 rowId = 0;
  std::uint64_t stamp = 0;
};

// The model's first stored vector (by row id); none when it has none.
std::optional<ModelRowStamp> readFirstModelRow(Connection& db, const QString& modelId);
// The digest of the model's vector at row `rowId`, as readFirstModelRow takes it; none when that
// row is no longer stored.
std::optional<std::uint64_t> readModelRowStamp(Connection& db, const QString& modelId, qint64 rowId);

// A stored vector's row id and its key, unique among the model's vectors.
struct ModelVectorKey {
  qint64 rowId = 0;
  qint64 mediaId = 0;
  qint64 timestampMs = 0;
};

// The keys of every vector of the model at or below row `upToRowId`, by row id. Read from the
// index of the keys alone (a read of the rows themselves would pass over every vector); unlike
// readModelVectorsAfter, a vector whose media row is missing is not left out.
std::vector<ModelVectorKey> readModelVectorKeysUpTo(Connection& db, const QString& modelId, qint64 upToRowId);

// Every vector of the model after row `afterRowId` in the whole library, private folders
// included, by row id; a vector whose media row is missing is left out, as every read of the
// index leaves it out. The blob is valid only during the call.
void readModelVectorsAfter(Connection& db, const QString& modelId, qint64 afterRowId,
                           const std::function<void(qint64 mediaId, qint64 timestampMs,
                                                    std::span<const std::byte> blob)>& row);

// The media inside some private folder, ascending: the private part as the public_media view
// splits the library, from the path index's ranges of the private folders alone.
std::vector<qint64> readPrivateMediaIds(Connection& db);

}  // namespace zentu
