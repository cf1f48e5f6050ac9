// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/query/result_ranking.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zentu {
namespace {

// Ranked entries: each key is read once. Equal keys keep the candidate order, which the index
// settles; only the first `keep` are put in order.
template <typename Key>
std::vector<std::size_t> firstInOrder(std::vector<std::pair<Key, std::size_t>> keys, bool descending,
                                      std::size_t keep) {
  const auto before = [descending](const auto& a, const auto& b) {
    if (a.first != b.first) return descending ? a.first > b.first : a.first < b.first;
    return a.second < b.second;
  };
  keep = std::min(keep, keys.size());
  std::partial_sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(keep), keys.end(), before);
  std::vector<std::size_t> order;
  order.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) order.push_back(keys[i].second);
  return order;
}

// The key of a sort other than relevance: the capture date or file size (whole) or the
// sharpness (real), compared in the sort's direction.
struct SortKey {
  qint64 whole = 0;
  double real = 0;
  auto operator<=>(const SortKey&) const = default;
};

SortKey sortKeyOf(const query::QueryPlan& plan, const Candidate& c) {
  switch (plan.sort.by) {
    case query::SortBy::relevance: break;
    case query::SortBy::blurScore:
      // The stored score is a sharpness (higher is sharper): an item without one is put last in
      // both directions, never offered as the sharpest.
      return {0, plan.sort.order == query::SortOrder::desc && std::isinf(c.blurScore) ? -std::numeric_limits<double>::infinity()
                                                                                 : c.blurScore};
    case query::SortBy::date: return {c.dateTaken, 0};
    case query::SortBy::fileSize: return {c.fileSize, 0};
  }
  return {};
}

// The part of the score a candidate's own row decides.
double rowPenalty(const Candidate& c) { return c.screenshot ? ranking::kScreenshotPenalty : 0.0; }

}  // namespace

bool ranksByRowAlone(const query::QueryPlan& plan) {
  return plan.semanticQueries.empty() && plan.captionSearchTerms.empty() &&
         plan.structuredFilters.transcript.searchTerms.empty();
}

RowRanking rowRankingOf(const query::QueryPlan& plan) {
  if (plan.sort.by == query::SortBy::relevance) {
    return RowRanking{[](const Candidate& a, const Candidate& b) { return rowPenalty(a) < rowPenalty(b); },
                      [](const Candidate& c) { return rowPenalty(c) == 0.0; }};
  }
  return RowRanking{[&plan](const Candidate& a, const Candidate& b) {
                      const SortKey ka = sortKeyOf(plan, a);
                      const SortKey kb = sortKeyOf(plan, b);
                      return plan.sort.order == query::SortOrder::desc ? ka > kb : ka < kb;
                    },
                    {}};
}

SemanticOutcome bestSemanticScores(const std::vector<query::SemanticQuery>& queries, const std::vector<qint64>& candidateIds,
                                   const QHash<QString, QHash<qint64, double>>& scoresByTerm) {
  SemanticOutcome outcome;
  if (queries.empty()) return outcome;
  for (const qint64 id : candidateIds) {
    double best = 0;
    bool excluded = false;
    for (const query::SemanticQuery& query : queries) {
      const double score = scoresByTerm.value(QString::fromStdString(query.term)).value(id, 0.0);
      if (query.mode == query::SemanticMode::required && score < ranking::kRequiredFloor) {
        excluded = true;
        break;
      }
      best = std::max(best, score);
    }
    if (excluded) {
      outcome.excluded.insert(id);
    } else if (best > 0) {
      outcome.scores.insert(id, best);
    }
  }
  return outcome;
}

qint64 intOrZero(const SqlValue& value) {
  if (const auto* i = std::get_if<qint64>(&value)) return *i;
  if (const auto* d = std::get_if<double>(&value)) {
    if (std::isnan(*d)) return 0;
    // Outside this range the conversion would be undefined; 2^63 itself is a double, and the
    // largest integer below it is not.
    if (*d >= 9223372036854775808.0) return std::numeric_limits<qint64>::max();
    if (*d <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(*d);
  }
  return 0;
}

double doubleOrInf(const SqlValue& value) {
  if (const auto* i = std::get_if<qint64>(&value)) return static_cast<double>(*i);
  // SQLite keeps no NaN; should one come, it sorts as a missing score rather than break the sort.
  if (const auto* d = std::get_if<double>(&value)) return std::isnan(*d) ? std::numeric_limits<double>::infinity() : *d;
  return std::numeric_limits<double>::infinity();
}

RankedCandidates mergeAndRank(const std::vector<Candidate>& candidates, const QHash<qint64, double>& captionBonus,
                              const QHash<qint64, double>& semanticScores, const query::QueryPlan& plan,
                              const QSet<qint64>& excluded, const QSet<qint64>& transcriptHits,
                              const QHash<qint64, double>& readInPicture) {
  using namespace ranking;
  const bool hasRequired = std::any_of(plan.semanticQueries.begin(), plan.semanticQueries.end(),
                                       [](const query::SemanticQuery& q) { return q.mode == query::SemanticMode::required; });
  double semanticMax = 0;
  for (const double score : semanticScores) semanticMax = std::max(semanticMax, score);
  const bool colorScoring = !plan.structuredFilters.color.colors.empty() && !plan.semanticQueries.empty();

  // The score of each candidate that ranks, by the candidate's index.
  std::vector<std::pair<double, std::size_t>> scored;
  scored.reserve(candidates.size());
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    const Candidate& candidate = candidates[index];
    const qint64 id = candidate.id;
    const auto read = readInPicture.constFind(id);
    const bool readWords = read != readInPicture.cend();
    const auto semantic = semanticScores.constFind(id);
    // Kept by the words read in it alone: its picture scored too little, or nothing.
    const bool byWordsAlone = readWords && (excluded.contains(id) || (hasRequired && semantic == semanticScores.cend()));
    if (!readWords && excluded.contains(id)) continue;
    if (!readWords && hasRequired && semantic == semanticScores.cend()) continue;
    const double sem = byWordsAlone || semantic == semanticScores.cend() ? 0.0 : *semantic;
    const double normalised = byWordsAlone ? 1.0 : semanticMax > 0 ? sem / semanticMax : 1.0;
    const double textBonus = readWords ? kCaptionMatchBonus * *read : 0.0;
    const double captionPart = std::max(captionBonus.value(id, 0.0), textBonus) * kCaptionWeight * normalised;
    const double colorPart = colorScoring && candidate.colorsMatch ? kColorWeight * normalised : 0.0;
    const double penalty = rowPenalty(candidate);
    const double score = candidate.video && transcriptHits.contains(id)
                             ? kSemanticWeightSpokenVideo * sem + captionPart + colorPart + kTranscriptBonus - penalty
                             : kSemanticWeight * sem + captionPart + colorPart - penalty;
    scored.emplace_back(score, index);
  }

  const auto keep = static_cast<std::size_t>(std::max<qint64>(plan.limit, kMinLimit));
  const bool descending = plan.sort.order == query::SortOrder::desc;
  std::vector<std::size_t> order;
  if (plan.sort.by == query::SortBy::relevance) {  // highest first, whatever the order says
    order = firstInOrder(scored, true, keep);
  } else {
    // The sort's key of each ranked candidate, beside its index.
    std::vector<std::pair<SortKey, std::size_t>> keys;
    keys.reserve(scored.size());
    for (const auto& [score, index] : scored) keys.emplace_back(sortKeyOf(plan, candidates[index]), index);
    order = firstInOrder(std::move(keys), descending, keep);
  }

  // The score of each candidate, found again by its index for the few kept.
  std::vector<double> scoreOf(candidates.size());
  for (const auto& [score, index] : scored) scoreOf[index] = score;
  RankedCandidates ranked;
  ranked.total = static_cast<qint64>(scored.size());
  ranked.photos.reserve(order.size());
  for (const std::size_t index : order) ranked.photos.push_back(RankedPhoto{candidates[index].id, scoreOf[index]});
  return ranked;
}

}  // namespace zentu
