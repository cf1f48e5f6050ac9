// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Runs one search plan against the library and ranks what it finds. The plan's structured
// filters select every matching item in one query (candidate_query.h), read into one small record
// per match (candidate_rows.h); the search service scores them against the plan's terms; caption
// and transcript matches add bonuses; the merged scores are sorted and cut at the plan's limit,
// with the number of every match (result_ranking.h). No full row is read: whoever shows the
// answer reads the rows of what it shows. The engine never parses text: plans come ready from the
// local parser or the cloud.
//
// The part of the library searched follows the search service: the public part normally, the
// private folders while the service is in private mode, so that the candidates and the vectors
// they are scored against always come from the same part. A plan whose part changes while its
// terms are scored starts again on the new part.
//
// The library is read through the store given, in place, or through a reader of its own
// (library_reader.h) when the store is the UI thread's: a broad plan's candidates and text
// matches take tens to hundreds of milliseconds on a large library. The terms are scored by the
// search service on the thread that runs the plan.

#include "app/models/intelligence_result.h"
#include "app/services/query/candidate_rows.h"
#include "app/utils/owner_lifetime.h"
#include "shared/query/query_plan.h"

#include <QHash>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <memory>
#include <type_traits>
#include <vector>

namespace zentu {

class DatabaseService;
class LibraryReader;
class SearchService;

class IntelligenceExecutionEngine {
 public:
  // Each must outlive the engine. Without a reader the library is read through `database`.
  IntelligenceExecutionEngine(DatabaseService& database, SearchService& searchService,
                              LibraryReader* reader = nullptr);
  ~IntelligenceExecutionEngine();
  IntelligenceExecutionEngine(const IntelligenceExecutionEngine&) = delete;
  IntelligenceExecutionEngine& operator=(const IntelligenceExecutionEngine&) = delete;

  // Database errors and failures of the semantic scoring (the query encoder, a vector of the
  // wrong length) pass out unchanged. The interpretation and unavailable dimensions are the
  // plan's. Should the engine go while scoring is awaited, the answer is empty.
  QCoro::Task<IntelligenceResult> execute(query::QueryPlan plan);

  // How many items of the part shown a plan matches, every one counted. A plan ranked by its rows
  // alone stops reading once it has its first and then says only that more exist; a caller that
  // must tell how many asks this, which ranks none and leaves the counting to SQLite where it can.
  static qint64 countEveryMatch(DatabaseService& database, const query::QueryPlan& plan, LibraryPart shown);

  // The steps of a plan, each on the store it is handed.
  // The entity clusters with an item on `part` that the plan's words name, when the plan names
  // none itself.
  static std::vector<qint64> _resolveEffectiveEntityClusters(DatabaseService& database, const query::QueryPlan& plan,
                                                             LibraryPart part);
  // The candidates in candidate order (readCandidates).
  static std::vector<Candidate> _runStep1Sql(DatabaseService& database, const query::QueryPlan& plan,
                                             const std::vector<qint64>& implicitClusterIds, LibraryPart part);
  // A plan that ranks each candidate by its own row (ranksByRowAlone), from its first candidates.
  static IntelligenceResult _rankByRowAlone(DatabaseService& database, const query::QueryPlan& plan,
                                            const std::vector<qint64>& implicitClusterIds, LibraryPart part);
  // Media id to caption bonus: every candidate when entity clusters apply, else the candidates
  // whose caption holds every caption term. Here and in the transcript bonus only media of `part`
  // count.
  static QHash<qint64, double> _runStep3CaptionBonus(DatabaseService& database, const query::QueryPlan& plan,
                                                     const std::vector<qint64>& candidateIds,
                                                     const std::vector<qint64>& implicitClusterIds, LibraryPart part);
  // The candidates whose words read in the picture hold every caption term, with their
  // relevance (RecognisedTextMatch), only media of `part`.
  static QHash<qint64, double> _runStep3TextInPictures(DatabaseService& database, const query::QueryPlan& plan,
                                                       const std::vector<qint64>& candidateIds, LibraryPart part);
  // The candidates with a transcript segment holding any transcript or caption term.
  static QSet<qint64> _runStep3p5TranscriptBonus(DatabaseService& database, const query::QueryPlan& plan,
                                                 const std::vector<qint64>& candidateIds, LibraryPart part);

 private:
  // `work` done on the library, through the reader when there is one; its result or its exception.
  template <typename Work>
  QCoro::Task<std::invoke_result_t<Work&, DatabaseService&>> _onLibrary(Work work);

  DatabaseService& _database;
  SearchService& _searchService;
  LibraryReader* const _reader;
  // Ends when the engine goes, so that a resumed execute touches nothing of it.
  OwnerLifetime _lifetime;
};

}  // namespace zentu
