#include "app/services/query/result_ranking.h"

#include "shared/query/color_matching.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace zentu {
namespace {

std::vector<std::string> utf8List(const std::vector<QString>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const QString& text : texts) out.push_back(text.toStdString());
  return out;
}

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

}  // namespace

SemanticOutcome bestSemanticScores(const std::vector<SemanticQuery>& queries, const std::vector<qint64>& candidateIds,
                                   const QHash<QString, QHash<qint64, double>>& scoresByTerm) {
  SemanticOutcome outcome;
  if (queries.empty()) return outcome;
  for (const qint64 id : candidateIds) {
    double best = 0;
    bool excluded = false;
    for (const SemanticQuery& query : queries) {
      const double score = scoresByTerm.value(query.term).value(id, 0.0);
      if (query.mode == SemanticMode::required && score < ranking::kRequiredFloor) {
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

bool rowColorsMatch(const SqlRow& row, const std::vector<QString>& wanted) {
  const SqlValue& stored = row.value(QStringLiteral("dominant_colors"));
  const QString* text = std::get_if<QString>(&stored);
  const std::vector<std::string> colors =
      text ? query::parseDominantColors(text->toStdString()) : std::vector<std::string>{};
  return query::colorFilterMatches(colors, utf8List(wanted));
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

RankedCandidates mergeAndRank(const std::vector<SqlRow>& rows, const QHash<qint64, double>& captionBonus,
                              const QHash<qint64, double>& semanticScores, const FilterPlan& plan,
                              const QSet<qint64>& excluded, const QSet<qint64>& transcriptHits) {
  using namespace ranking;
  const bool hasRequired = std::any_of(plan.semanticQueries.begin(), plan.semanticQueries.end(),
                                       [](const SemanticQuery& q) { return q.mode == SemanticMode::required; });
  double semanticMax = 0;
  for (const double score : semanticScores) semanticMax = std::max(semanticMax, score);
  const std::vector<QString>& colors = plan.structuredFilters.color.colors;
  const bool colorScoring = !colors.empty() && !plan.semanticQueries.empty();

  // The score of each row that ranks, by the row's index.
  std::vector<std::pair<double, std::size_t>> scored;
  scored.reserve(rows.size());
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const SqlRow& row = rows[index];
    const qint64 id = intOrZero(row.value(QStringLiteral("id")));
    if (excluded.contains(id)) continue;
    const auto semantic = semanticScores.constFind(id);
    if (hasRequired && semantic == semanticScores.cend()) continue;
    const double sem = semantic == semanticScores.cend() ? 0.0 : *semantic;
    const double normalised = semanticMax > 0 ? sem / semanticMax : 1.0;
    const double captionPart = captionBonus.value(id, 0.0) * kCaptionWeight * normalised;
    const double colorPart = colorScoring && rowColorsMatch(row, colors) ? kColorWeight * normalised : 0.0;
    const SqlValue& kind = row.value(QStringLiteral("capture_kind"));
    const bool screenshot = std::holds_alternative<QString>(kind) && std::get<QString>(kind) == u"screenshot";
    const double penalty = screenshot ? kScreenshotPenalty : 0.0;
    const SqlValue& type = row.value(QStringLiteral("media_type"));
    const bool video = std::holds_alternative<QString>(type) && std::get<QString>(type) == u"video";
    const double score = video && transcriptHits.contains(id)
                             ? kSemanticWeightSpokenVideo * sem + captionPart + colorPart + kTranscriptBonus - penalty
                             : kSemanticWeight * sem + captionPart + colorPart - penalty;
    scored.emplace_back(score, index);
  }

  const auto keep = static_cast<std::size_t>(std::max(plan.limit, kMinLimit));
  const bool descending = plan.sort.order == SortOrder::desc;
  // The sort's key of each ranked row, beside its index.
  const auto keyed = [&](auto keyOf) {
    std::vector<std::pair<decltype(keyOf(rows.front())), std::size_t>> keys;
    keys.reserve(scored.size());
    for (const auto& [score, index] : scored) keys.emplace_back(keyOf(rows[index]), index);
    return keys;
  };
  std::vector<std::size_t> order;
  switch (plan.sort.by) {
    case SortBy::relevance:  // highest first, whatever the order says
      order = firstInOrder(scored, true, keep);
      break;
    case SortBy::blurScore:
      // The stored score is a sharpness (higher is sharper): an item without one is put last in
      // both directions, never offered as the sharpest.
      order = firstInOrder(keyed([descending](const SqlRow& row) {
                             const double score = doubleOrInf(row.value(QStringLiteral("blur_score")));
                             return descending && std::isinf(score) ? -std::numeric_limits<double>::infinity() : score;
                           }),
                           descending, keep);
      break;
    case SortBy::date:
      order = firstInOrder(keyed([](const SqlRow& row) { return intOrZero(row.value(QStringLiteral("date_taken"))); }),
                           descending, keep);
      break;
    case SortBy::fileSize:
      order = firstInOrder(keyed([](const SqlRow& row) { return intOrZero(row.value(QStringLiteral("file_size"))); }),
                           descending, keep);
      break;
  }

  // The score of each row, found again by its index for the few kept.
  std::vector<double> scoreOf(rows.size());
  for (const auto& [score, index] : scored) scoreOf[index] = score;
  RankedCandidates ranked;
  ranked.total = static_cast<qint64>(scored.size());
  ranked.photos.reserve(order.size());
  for (const std::size_t index : order) {
    ranked.photos.push_back(RankedPhoto{intOrZero(rows[index].value(QStringLiteral("id"))), scoreOf[index], std::nullopt});
  }
  return ranked;
}

}  // namespace zentu
