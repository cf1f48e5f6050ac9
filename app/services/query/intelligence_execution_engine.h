#pragma once

// Runs one search plan against the library and ranks what it finds. The plan's structured
// filters select every matching item in one query (candidate_query.h), with only the columns
// ranking reads; the search service scores them against the plan's terms; caption and
// transcript matches add bonuses; the merged scores are sorted and cut at the plan's limit, with
// the number of every match (result_ranking.h); and only the rows kept are read in full. The
// engine never parses text: plans come ready from the local parser or the cloud.
//
// The part of the library searched follows the search service: the public part normally, the
// private folders while the service is in private mode, so that the candidates and the vectors
// they are scored against always come from the same part. A plan whose part changes while its
// terms are scored starts again on the new part.

#include "app/models/filter_plan.h"
#include "app/services/library/sqlite.h"
#include "app/services/query/candidate_query.h"
#include "app/models/intelligence_result.h"

#include <QHash>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

namespace zentu {

class DatabaseService;
class SearchService;

class IntelligenceExecutionEngine {
 public:
  // Both must outlive the engine.
  IntelligenceExecutionEngine(DatabaseService& database, SearchService& searchService);
  ~IntelligenceExecutionEngine();
  IntelligenceExecutionEngine(const IntelligenceExecutionEngine&) = delete;
  IntelligenceExecutionEngine& operator=(const IntelligenceExecutionEngine&) = delete;

  // Database errors and failures of the semantic scoring (the query encoder, a vector of the
  // wrong length) pass out unchanged. The interpretation and unavailable dimensions are the
  // plan's. Should the engine go while scoring is awaited, the answer is empty.
  QCoro::Task<IntelligenceResult> execute(FilterPlan plan);

  // The entity clusters that the plan's words name, when the plan names none itself.
  std::vector<qint64> _resolveEffectiveEntityClusters(const FilterPlan& plan);
  // The candidate rows, newest first, after the exact radius test and (without semantic
  // terms) the colour filter, with the columns of buildCandidateQuery.
  std::vector<SqlRow> _runStep1Sql(const FilterPlan& plan, const std::vector<qint64>& implicitClusterIds,
                                   LibraryPart part);
  // Media id to caption bonus: every candidate when entity clusters apply, else the candidates
  // whose caption holds every caption term. Here and in the transcript bonus only media of `part`
  // count.
  QHash<qint64, double> _runStep3CaptionBonus(const FilterPlan& plan, const std::vector<qint64>& candidateIds,
                                              const std::vector<qint64>& implicitClusterIds, LibraryPart part);
  // The candidates with a transcript segment holding any transcript or caption term.
  QSet<qint64> _runStep3p5TranscriptBonus(const FilterPlan& plan, const std::vector<qint64>& candidateIds,
                                          LibraryPart part);

  // Fills in the full row of each photo (kCandidateColumns).
  void _attachShownRows(std::vector<RankedPhoto>& photos);

  // Whether the row has both coordinates and lies within radiusKm of the point.
  static bool _withinHaversine(const SqlRow& row, double latitude, double longitude, double radiusKm);

 private:
  DatabaseService& _database;
  SearchService& _searchService;
  // Cleared when the engine goes, so that a resumed execute touches nothing of it.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace zentu
