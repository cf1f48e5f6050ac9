#pragma once

// The reads of the library that the search vectors' file is checked against and brought up to
// date from, on a connection of the caller's (a reader on a worker, inside one read transaction
// so that they all see one state of the library).

#include "shared/search_vector_format.h"

#include <QString>

#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace zentu {

class Connection;

// The model's stored vectors in the whole library whose row id is at most `upToRowId` (all of
// them when absent): their count, last row id and edge stamp (search_vector_format.h). Reads the
// model's index and two rows.
SearchVectorBasis readSearchVectorBasis(Connection& db, const QString& modelId,
                                        std::optional<qint64> upToRowId = std::nullopt);

// Every vector of the model after row `afterRowId` in the whole library, private folders
// included, by row id; a vector whose media row is missing is left out, as every read of the
// index leaves it out. The blob is valid only during the call.
void readModelVectorsAfter(Connection& db, const QString& modelId, qint64 afterRowId,
                           const std::function<void(qint64 mediaId, qint64 timestampMs,
                                                    std::span<const std::byte> blob)>& row);

// Whether the model has a vector of the media at or below row `upToRowId`.
bool hasModelVectorOfMedia(Connection& db, const QString& modelId, qint64 mediaId, qint64 upToRowId);

// The media inside some private folder, ascending: the private part as the public_media view
// splits the library, from the path index's ranges of the private folders alone.
std::vector<qint64> readPrivateMediaIds(Connection& db);

}  // namespace zentu
