#include "app/services/query/intelligence_execution_engine.h"

#include "app/services/library/database_service.h"
#include "app/services/query/result_ranking.h"
#include "app/services/query/search_service.h"

#include <QStringList>

#include <algorithm>
#include <set>

namespace zentu {
namespace {

bool entityClustersNamed(const FilterPlan& plan) {
  const auto& ids = plan.structuredFilters.entityClusters.clusterIds;
  return ids && !ids->empty();
}

}  // namespace

IntelligenceExecutionEngine::IntelligenceExecutionEngine(DatabaseService& database, SearchService& searchService)
    : _database(database), _searchService(searchService) {}

IntelligenceExecutionEngine::~IntelligenceExecutionEngine() { *_alive = false; }

QCoro::Task<IntelligenceResult> IntelligenceExecutionEngine::execute(FilterPlan plan) {
  const std::shared_ptr<bool> alive = _alive;
  // The candidates are read before the terms are scored, and scoring waits for the text encoder.
  // Should private mode change meanwhile, the candidates belong to the part no longer shown: the
  // plan starts again on the part shown now, so that the answer never mixes the two.
  for (;;) {
    const LibraryPart shown = _searchService.libraryPart();
    LibraryPart part = shown;
    if (part == LibraryPart::publicPart && !_database.hasAnyPrivateFolders()) part = LibraryPart::wholeLibrary;

    std::vector<qint64> implicitClusters = _resolveEffectiveEntityClusters(plan);
    if (ranksByRowAlone(plan)) co_return _rankByRowAlone(plan, implicitClusters, part);
    std::vector<Candidate> candidates = _runStep1Sql(plan, implicitClusters, part);
    // Clusters guessed from the words must not empty an answer the plan itself would give.
    if (candidates.empty() && !implicitClusters.empty()) {
      implicitClusters.clear();
      candidates = _runStep1Sql(plan, implicitClusters, part);
    }
    std::vector<qint64> candidateIds;
    candidateIds.reserve(candidates.size());
    for (const Candidate& candidate : candidates) candidateIds.push_back(candidate.id);

    // One term after the other: each waits for the text encoder, which serves one query at a time.
    QHash<QString, QHash<qint64, double>> scoresByTerm;
    bool partChanged = false;
    if (!plan.semanticQueries.empty() && !candidateIds.empty()) {
      const QSet<qint64> candidateSet(candidateIds.begin(), candidateIds.end());
      for (const SemanticQuery& query : plan.semanticQueries) {
        if (scoresByTerm.contains(query.term)) continue;  // the same term scores the same
        QHash<qint64, double> scores = co_await _searchService.scoreCandidates(query.term, candidateSet);
        if (!*alive) co_return IntelligenceResult{{}, std::nullopt, plan.interpretation, plan.unavailableDimensions};
        if (_searchService.libraryPart() != shown) {
          partChanged = true;
          break;
        }
        scoresByTerm.insert(query.term, std::move(scores));
      }
    }
    if (partChanged) continue;

    const SemanticOutcome semantic = bestSemanticScores(plan.semanticQueries, candidateIds, scoresByTerm);
    const QHash<qint64, double> captionBonus = _runStep3CaptionBonus(plan, candidateIds, implicitClusters, part);
    const QSet<qint64> transcriptHits = _runStep3p5TranscriptBonus(plan, candidateIds, part);

    RankedCandidates ranked =
        mergeAndRank(candidates, captionBonus, semantic.scores, plan, semantic.excluded, transcriptHits);
    IntelligenceResult result;
    result.photos = std::move(ranked.photos);
    result.totalMatches = ranked.total;
    result.interpretation = plan.interpretation;
    result.unavailableDimensions = plan.unavailableDimensions;
    co_return result;
  }
}

IntelligenceResult IntelligenceExecutionEngine::_rankByRowAlone(const FilterPlan& plan,
                                                                const std::vector<qint64>& implicitClusterIds,
                                                                LibraryPart part) {
  // Only the first of the ranking are kept: a broad plan matches most of the library, and
  // keeping and sorting every match took most of the answer's time. Ranked over those alone,
  // they rank as among all; every match is counted.
  const auto keep = static_cast<std::size_t>(std::max(plan.limit, ranking::kMinLimit));
  const FirstCandidates candidates =
      readFirstCandidates(_database, plan, implicitClusterIds, part, keep, rowRankingOf(plan));
  std::vector<qint64> candidateIds;
  candidateIds.reserve(candidates.first.size());
  for (const Candidate& candidate : candidates.first) candidateIds.push_back(candidate.id);
  const QHash<qint64, double> captionBonus = _runStep3CaptionBonus(plan, candidateIds, implicitClusterIds, part);
  RankedCandidates ranked = mergeAndRank(candidates.first, captionBonus, {}, plan, {}, {});
  IntelligenceResult result;
  result.photos = std::move(ranked.photos);
  result.totalMatches = static_cast<qint64>(candidates.matched);
  result.interpretation = plan.interpretation;
  result.unavailableDimensions = plan.unavailableDimensions;
  return result;
}

std::vector<qint64> IntelligenceExecutionEngine::_resolveEffectiveEntityClusters(const FilterPlan& plan) {
  if (entityClustersNamed(plan)) return {};
  QStringList words;
  for (const SemanticQuery& query : plan.semanticQueries) words << query.term;
  for (const QString& term : plan.captionSearchTerms) words << term;
  if (words.isEmpty()) return {};
  std::vector<qint64> ids;
  for (const EntityCluster& cluster : _database.findEntityClustersByQueryTokens(words.join(u' '))) {
    if (cluster.id) ids.push_back(*cluster.id);
  }
  return ids;
}

std::vector<Candidate> IntelligenceExecutionEngine::_runStep1Sql(const FilterPlan& plan,
                                                                const std::vector<qint64>& implicitClusterIds,
                                                                LibraryPart part) {
  return readCandidates(_database, plan, implicitClusterIds, part);
}

QHash<qint64, double> IntelligenceExecutionEngine::_runStep3CaptionBonus(const FilterPlan& plan,
                                                                         const std::vector<qint64>& candidateIds,
                                                                         const std::vector<qint64>& implicitClusterIds,
                                                                         LibraryPart part) {
  QHash<qint64, double> bonus;
  if (entityClustersNamed(plan) || !implicitClusterIds.empty()) {
    for (const qint64 id : candidateIds) bonus.insert(id, ranking::kEntityClusterBonus);
    return bonus;
  }
  if (plan.captionSearchTerms.empty() || candidateIds.empty()) return bonus;
  // Each term is one quoted phrase: its words in order, whatever characters it holds.
  const QString expression =
      DatabaseService::ftsAllOf(QStringList(plan.captionSearchTerms.begin(), plan.captionSearchTerms.end()));
  if (expression.isEmpty()) return bonus;
  const QSet<qint64> candidates(candidateIds.begin(), candidateIds.end());
  for (const qint64 id : _database.searchCaptionsByFts(expression, candidates, part)) {
    bonus.insert(id, ranking::kCaptionMatchBonus);
  }
  return bonus;
}

QSet<qint64> IntelligenceExecutionEngine::_runStep3p5TranscriptBonus(const FilterPlan& plan,
                                                                     const std::vector<qint64>& candidateIds,
                                                                     LibraryPart part) {
  if (candidateIds.empty()) return {};
  QStringList terms;
  std::set<QString> seen;
  for (const auto* list : {&plan.structuredFilters.transcript.searchTerms, &plan.captionSearchTerms}) {
    for (const QString& term : *list) {
      if (seen.insert(term).second) terms << term;
    }
  }
  const QString expression = DatabaseService::ftsAnyOf(terms);
  if (expression.isEmpty()) return {};
  QSet<qint64> hits;
  const auto matches =
      _database.searchTranscriptsByFts(expression, static_cast<qint64>(candidateIds.size()), candidateIds, part);
  for (const TranscriptMatch& match : matches) hits.insert(match.mediaId);
  return hits;
}

}  // namespace zentu
