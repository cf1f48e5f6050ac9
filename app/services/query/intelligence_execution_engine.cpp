#include "app/services/query/intelligence_execution_engine.h"

#include "app/services/library/database_service.h"
#include "app/services/query/result_ranking.h"
#include "app/services/query/search_service.h"

#include <QStringList>

#include <algorithm>
#include <set>

namespace zentu {
namespace {

std::optional<double> number(const SqlValue& value) {
  if (const auto* i = std::get_if<qint64>(&value)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&value)) return *d;
  return std::nullopt;
}

bool entityClustersNamed(const FilterPlan& plan) {
  const auto& ids = plan.structuredFilters.entityClusters.clusterIds;
  return ids && !ids->empty();
}

// The candidate order as SQLite would give it for ORDER BY capture time DESC, id DESC: numbers
// by value, above them texts and bytes (which no capture time is), rows without a time last.
struct CaptureOrderKey {
  int kind = 0;  // 0 none, 1 a number, 2 a text, 3 bytes
  double time = 0;
  qint64 id = 0;
  std::size_t index = 0;

  bool operator<(const CaptureOrderKey& other) const {  // the earlier in candidate order
    if (kind != other.kind) return kind > other.kind;
    if (time != other.time) return time > other.time;
    return id > other.id;
  }
};

CaptureOrderKey captureOrderKey(const SqlRow& row, std::size_t index) {
  CaptureOrderKey key;
  key.index = index;
  key.id = intOrZero(row.value(QStringLiteral("id")));
  const SqlValue& time = row.value(QLatin1String(kCaptureTimeColumn));
  if (const std::optional<double> seconds = number(time)) {
    key.kind = 1;
    key.time = *seconds;
  } else if (std::holds_alternative<QString>(time)) {
    key.kind = 2;
  } else if (std::holds_alternative<QByteArray>(time)) {
    key.kind = 3;
  }
  return key;
}

void sortIntoCandidateOrder(std::vector<SqlRow>& rows) {
  std::vector<CaptureOrderKey> keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) keys.push_back(captureOrderKey(rows[i], i));
  std::sort(keys.begin(), keys.end());
  std::vector<SqlRow> sorted;
  sorted.reserve(rows.size());
  for (const CaptureOrderKey& key : keys) sorted.push_back(std::move(rows[key.index]));
  rows = std::move(sorted);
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
    std::vector<SqlRow> rows = _runStep1Sql(plan, implicitClusters, part);
    // Clusters guessed from the words must not empty an answer the plan itself would give.
    if (rows.empty() && !implicitClusters.empty()) {
      implicitClusters.clear();
      rows = _runStep1Sql(plan, implicitClusters, part);
    }
    std::vector<qint64> candidateIds;
    candidateIds.reserve(rows.size());
    for (const SqlRow& row : rows) candidateIds.push_back(intOrZero(row.value(QStringLiteral("id"))));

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

    RankedCandidates ranked = mergeAndRank(rows, captionBonus, semantic.scores, plan, semantic.excluded, transcriptHits);
    _attachShownRows(ranked.photos);
    IntelligenceResult result;
    result.photos = std::move(ranked.photos);
    result.totalMatches = ranked.total;
    result.interpretation = plan.interpretation;
    result.unavailableDimensions = plan.unavailableDimensions;
    co_return result;
  }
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

std::vector<SqlRow> IntelligenceExecutionEngine::_runStep1Sql(const FilterPlan& plan,
                                                              const std::vector<qint64>& implicitClusterIds,
                                                              LibraryPart part) {
  const CandidateQuery query = buildCandidateQuery(plan, implicitClusterIds, part);
  std::vector<SqlRow> rows = _database.rawSelect(query.sql, query.parameters);

  const LocationFilter& place = plan.structuredFilters.location;
  if (place.latitude && place.longitude && place.radiusKm) {
    std::erase_if(rows, [&](const SqlRow& row) {
      return !_withinHaversine(row, *place.latitude, *place.longitude, *place.radiusKm);
    });
  }
  // With semantic terms the colours only add to the score (result_ranking.h).
  const std::vector<QString>& colors = plan.structuredFilters.color.colors;
  if (!colors.empty() && plan.semanticQueries.empty()) {
    std::erase_if(rows, [&](const SqlRow& row) { return !rowColorsMatch(row, colors); });
  }
  // Sorted here rather than by SQLite: in the capture-order index every match would be sought in
  // the table one by one, while a plain read finds them in a fraction of the time.
  sortIntoCandidateOrder(rows);
  return rows;
}

void IntelligenceExecutionEngine::_attachShownRows(std::vector<RankedPhoto>& photos) {
  if (photos.empty()) return;
  std::vector<qint64> ids;
  ids.reserve(photos.size());
  for (const RankedPhoto& photo : photos) ids.push_back(photo.mediaId);
  const CandidateQuery query = buildShownRowsQuery(ids);
  QHash<qint64, SqlRow> rowOf;
  for (SqlRow& row : _database.rawSelect(query.sql, query.parameters)) {
    const qint64 id = intOrZero(row.value(QStringLiteral("id")));
    rowOf.insert(id, std::move(row));
  }
  for (RankedPhoto& photo : photos) {
    if (const auto found = rowOf.constFind(photo.mediaId); found != rowOf.cend()) photo.row = *found;
  }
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

bool IntelligenceExecutionEngine::_withinHaversine(const SqlRow& row, double latitude, double longitude,
                                                   double radiusKm) {
  const std::optional<double> rowLatitude = number(row.value(QStringLiteral("latitude")));
  const std::optional<double> rowLongitude = number(row.value(QStringLiteral("longitude")));
  if (!rowLatitude || !rowLongitude) return false;
  return DatabaseService::_haversineKm(latitude, longitude, *rowLatitude, *rowLongitude) <= radiusKm;
}

}  // namespace zentu
