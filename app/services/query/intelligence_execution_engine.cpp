// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/query/intelligence_execution_engine.h"

#include "app/models/utf8_texts.h"
#include "app/services/library/database_service.h"
#include "app/services/library/library_reader.h"
#include "app/services/query/result_ranking.h"
#include "app/services/query/search_service.h"

#include <QStringList>

#include <algorithm>
#include <optional>
#include <set>

namespace zentu {
namespace {

bool entityClustersNamed(const query::QueryPlan& plan) {
  const auto& ids = plan.structuredFilters.entityClusters.clusterIds;
  return ids && !ids->empty();
}

using Engine = IntelligenceExecutionEngine;

// What a plan's first reads find: the part of the library read, the clusters guessed from the
// words, and either the whole answer (a plan ranked by its rows alone) or the candidates.
struct Selection {
  LibraryPart part = LibraryPart::publicPart;
  std::vector<qint64> implicitClusters;
  std::optional<IntelligenceResult> ranked;
  std::vector<Candidate> candidates;
  std::vector<qint64> candidateIds;
  // For the terms' scores; empty without terms.
  QSet<qint64> candidateSet;
};

Selection selectCandidates(DatabaseService& store, const query::QueryPlan& plan, LibraryPart shown) {
  Selection selection;
  selection.part = shown;
  if (shown == LibraryPart::publicPart && !store.hasAnyPrivateFolders()) selection.part = LibraryPart::wholeLibrary;
  selection.implicitClusters = Engine::_resolveEffectiveEntityClusters(store, plan, selection.part);
  if (ranksByRowAlone(plan)) {
    selection.ranked = Engine::_rankByRowAlone(store, plan, selection.implicitClusters, selection.part);
    return selection;
  }
  selection.candidates = Engine::_runStep1Sql(store, plan, selection.implicitClusters, selection.part);
  // Clusters guessed from the words must not empty an answer the plan itself would give.
  if (selection.candidates.empty() && !selection.implicitClusters.empty()) {
    selection.implicitClusters.clear();
    selection.candidates = Engine::_runStep1Sql(store, plan, selection.implicitClusters, selection.part);
  }
  selection.candidateIds.reserve(selection.candidates.size());
  for (const Candidate& candidate : selection.candidates) selection.candidateIds.push_back(candidate.id);
  if (!plan.semanticQueries.empty()) {
    selection.candidateSet = QSet<qint64>(selection.candidateIds.begin(), selection.candidateIds.end());
  }
  return selection;
}

// The candidates with the terms' scores and the text matches' bonuses, ranked.
IntelligenceResult rankCandidates(DatabaseService& store, const query::QueryPlan& plan, const Selection& selection,
                                  const QHash<QString, QHash<qint64, double>>& scoresByTerm) {
  const SemanticOutcome semantic = bestSemanticScores(plan.semanticQueries, selection.candidateIds, scoresByTerm);
  const QHash<qint64, double> captionBonus =
      Engine::_runStep3CaptionBonus(store, plan, selection.candidateIds, selection.implicitClusters, selection.part);
  const QHash<qint64, double> readInPictures =
      Engine::_runStep3TextInPictures(store, plan, selection.candidateIds, selection.part);
  const QSet<qint64> transcriptHits =
      Engine::_runStep3p5TranscriptBonus(store, plan, selection.candidateIds, selection.part);
  RankedCandidates ranked = mergeAndRank(selection.candidates, captionBonus, semantic.scores, plan, semantic.excluded,
                                         transcriptHits, readInPictures);
  IntelligenceResult result = resultWithReadingOf(plan);
  result.photos = std::move(ranked.photos);
  result.totalMatches = ranked.total;
  return result;
}

}  // namespace

IntelligenceExecutionEngine::IntelligenceExecutionEngine(DatabaseService& database, SearchService& searchService,
                                                         LibraryReader* reader)
    : _database(database), _searchService(searchService), _reader(reader) {}

IntelligenceExecutionEngine::~IntelligenceExecutionEngine() { _lifetime.end(); }

template <typename Work>
QCoro::Task<std::invoke_result_t<Work&, DatabaseService&>> IntelligenceExecutionEngine::_onLibrary(Work work) {
  if (_reader == nullptr) co_return work(_database);
  auto result = co_await _reader->read(std::move(work));
  co_return result;
}

QCoro::Task<IntelligenceResult> IntelligenceExecutionEngine::execute(query::QueryPlan plan) {
  const OwnerLifetime::Watch alive = _lifetime.watch();
  const IntelligenceResult none = resultWithReadingOf(plan);
  // The candidates are read before the terms are scored, and scoring waits for the text encoder.
  // Should private mode change meanwhile (or while the library is read on a worker), the
  // candidates belong to the part no longer shown: the plan starts again on the part shown now,
  // so that the answer never mixes the two.
  for (;;) {
    const LibraryPart shown = _searchService.libraryPart();
    Selection selection =
        co_await _onLibrary([plan, shown](DatabaseService& store) { return selectCandidates(store, plan, shown); });
    if (!alive) co_return none;
    if (_searchService.libraryPart() != shown) continue;
    if (selection.ranked) co_return std::move(*selection.ranked);

    // One term after the other: each waits for the text encoder, which serves one query at a time.
    QHash<QString, QHash<qint64, double>> scoresByTerm;
    bool partChanged = false;
    if (!selection.candidateSet.isEmpty()) {
      for (const query::SemanticQuery& query : plan.semanticQueries) {
        const QString term = QString::fromStdString(query.term);
        if (scoresByTerm.contains(term)) continue;  // the same term scores the same
        QHash<qint64, double> scores = co_await _searchService.scoreCandidates(term, selection.candidateSet);
        if (!alive) co_return none;
        if (_searchService.libraryPart() != shown) {
          partChanged = true;
          break;
        }
        scoresByTerm.insert(term, std::move(scores));
      }
    }
    if (partChanged) continue;

    IntelligenceResult result = co_await _onLibrary(
        [plan, selection = std::move(selection), scoresByTerm = std::move(scoresByTerm)](DatabaseService& store) {
          return rankCandidates(store, plan, selection, scoresByTerm);
        });
    if (!alive) co_return none;
    if (_searchService.libraryPart() != shown) continue;
    co_return result;
  }
}

IntelligenceResult IntelligenceExecutionEngine::_rankByRowAlone(DatabaseService& database, const query::QueryPlan& plan,
                                                                const std::vector<qint64>& implicitClusterIds,
                                                                LibraryPart part) {
  // Only the first of the ranking are kept: a broad plan matches most of the library, and
  // keeping and sorting every match took most of the answer's time. Ranked over those alone,
  // they rank as among all; every match is counted.
  const auto keep = static_cast<std::size_t>(std::max<qint64>(plan.limit, ranking::kMinLimit));
  const FirstCandidates candidates =
      readFirstCandidates(database, plan, implicitClusterIds, part, keep, rowRankingOf(plan));
  std::vector<qint64> candidateIds;
  candidateIds.reserve(candidates.first.size());
  for (const Candidate& candidate : candidates.first) candidateIds.push_back(candidate.id);
  const QHash<qint64, double> captionBonus = _runStep3CaptionBonus(database, plan, candidateIds, implicitClusterIds, part);
  RankedCandidates ranked = mergeAndRank(candidates.first, captionBonus, {}, plan, {}, {});
  IntelligenceResult result = resultWithReadingOf(plan);
  result.photos = std::move(ranked.photos);
  result.totalMatches = static_cast<qint64>(candidates.matched);
  return result;
}

qint64 IntelligenceExecutionEngine::countEveryMatch(DatabaseService& database, const query::QueryPlan& plan, LibraryPart shown) {
  const LibraryPart part =
      shown == LibraryPart::publicPart && !database.hasAnyPrivateFolders() ? LibraryPart::wholeLibrary : shown;
  const std::vector<qint64> implicitClusters = _resolveEffectiveEntityClusters(database, plan, part);
  return static_cast<qint64>(countCandidates(database, plan, implicitClusters, part));
}

std::vector<qint64> IntelligenceExecutionEngine::_resolveEffectiveEntityClusters(DatabaseService& database,
                                                                               const query::QueryPlan& plan,
                                                                               LibraryPart part) {
  if (entityClustersNamed(plan)) return {};
  QStringList words;
  for (const query::SemanticQuery& query : plan.semanticQueries) words << QString::fromStdString(query.term);
  for (const std::string& term : plan.captionSearchTerms) words << QString::fromStdString(term);
  if (words.isEmpty()) return {};
  std::vector<qint64> ids;
  for (const EntityCluster& cluster : database.findEntityClustersByQueryTokens(words.join(u' '), part)) {
    if (cluster.id) ids.push_back(*cluster.id);
  }
  return ids;
}

std::vector<Candidate> IntelligenceExecutionEngine::_runStep1Sql(DatabaseService& database, const query::QueryPlan& plan,
                                                                const std::vector<qint64>& implicitClusterIds,
                                                                LibraryPart part) {
  return readCandidates(database, plan, implicitClusterIds, part);
}

QHash<qint64, double> IntelligenceExecutionEngine::_runStep3CaptionBonus(DatabaseService& database,
                                                                         const query::QueryPlan& plan,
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
  const std::vector<QString> terms = qtTexts(plan.captionSearchTerms);
  const QString expression = DatabaseService::ftsAllOf(QStringList(terms.begin(), terms.end()));
  if (expression.isEmpty()) return bonus;
  const QSet<qint64> candidates(candidateIds.begin(), candidateIds.end());
  for (const qint64 id : database.searchCaptionsByFts(expression, candidates, part)) {
    bonus.insert(id, ranking::kCaptionMatchBonus);
  }
  return bonus;
}

QHash<qint64, double> IntelligenceExecutionEngine::_runStep3TextInPictures(DatabaseService& database,
                                                                           const query::QueryPlan& plan,
                                                                           const std::vector<qint64>& candidateIds,
                                                                           LibraryPart part) {
  // Words read in the picture itself (a receipt, a sign, a screenshot) describe it as a caption
  // does: every term a phrase among them.
  QHash<qint64, double> relevance;
  if (plan.captionSearchTerms.empty() || candidateIds.empty()) return relevance;
  const std::vector<QString> terms = qtTexts(plan.captionSearchTerms);
  const QString expression = DatabaseService::ftsAllOf(QStringList(terms.begin(), terms.end()));
  if (expression.isEmpty()) return relevance;
  const QSet<qint64> candidates(candidateIds.begin(), candidateIds.end());
  for (const RecognisedTextMatch& match : database.matchRecognisedTextByFts(expression, candidates, part)) {
    relevance.insert(match.mediaId, match.relevance);
  }
  return relevance;
}

QSet<qint64> IntelligenceExecutionEngine::_runStep3p5TranscriptBonus(DatabaseService& database,
                                                                     const query::QueryPlan& plan,
                                                                     const std::vector<qint64>& candidateIds,
                                                                     LibraryPart part) {
  if (candidateIds.empty()) return {};
  QStringList terms;
  std::set<std::string> seen;
  for (const auto* list : {&plan.structuredFilters.transcript.searchTerms, &plan.captionSearchTerms}) {
    for (const std::string& term : *list) {
      if (seen.insert(term).second) terms << QString::fromStdString(term);
    }
  }
  const QString expression = DatabaseService::ftsAnyOf(terms);
  if (expression.isEmpty()) return {};
  QSet<qint64> hits;
  const auto matches =
      database.searchTranscriptsByFts(expression, static_cast<qint64>(candidateIds.size()), candidateIds, part);
  for (const TranscriptMatch& match : matches) hits.insert(match.mediaId);
  return hits;
}

}  // namespace zentu
