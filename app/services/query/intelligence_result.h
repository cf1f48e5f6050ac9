#pragma once

// The answer of the query engine: the ranked media with their rows, and what the plan said about
// itself, passed through for the screen.

#include "app/services/library/sqlite.h"

#include <QString>

#include <optional>
#include <vector>

namespace zentu {

struct RankedPhoto {
  qint64 mediaId = 0;
  double score = 0.0;
  // The candidate row (the 24 columns of the candidate query, by name). Absent where the answer
  // did not come from the engine, such as a plain semantic search.
  std::optional<SqlRow> row;
};

struct IntelligenceResult {
  std::vector<RankedPhoto> photos;
  QString interpretation;
  std::vector<QString> unavailableDimensions;
};

}  // namespace zentu
