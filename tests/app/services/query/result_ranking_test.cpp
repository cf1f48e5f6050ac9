// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/query/result_ranking.h"

#include "app/models/query_plan_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace zentu {
namespace {

// A candidate: an image with nothing but its id, plus what the case sets.
Candidate candidate(qint64 id, Candidate fields = {}) {
  // The fields arrive by value, so a shared constant such as kVideo can serve several ids without
  // being changed.
  fields.id = id;
  return fields;
}

// These carry only a flag: colorsMatch is the finished outcome of the colour comparison, so no
// case has to give a candidate real colours.
const Candidate kVideo{.video = true};
const Candidate kScreenshot{.screenshot = true};
const Candidate kRed{.colorsMatch = true};
const Candidate kBlue{.colorsMatch = false};

query::SemanticQuery required(const char* term) { return {term, query::SemanticMode::required}; }
query::SemanticQuery optional(const char* term) { return {term, query::SemanticMode::optional}; }

// Keying by id drops the rank order, so cases that use this check values alone; idsOf keeps the
// order for the sort cases.
std::map<qint64, double> scoresOf(const std::vector<RankedPhoto>& photos) {
  std::map<qint64, double> out;
  for (const RankedPhoto& p : photos) out[p.mediaId] = p.score;
  return out;
}

std::vector<qint64> idsOf(const std::vector<RankedPhoto>& photos) {
  std::vector<qint64> out;
  for (const RankedPhoto& p : photos) out.push_back(p.mediaId);
  return out;
}

// The size is compared first because the loop walks only the expected ids and would miss an extra
// one. A failed ASSERT returns from this helper alone, so the caller goes on with its remaining
// checks and cases.
void expectScores(const std::map<qint64, double>& actual, const std::map<qint64, double>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (const auto& [id, score] : expected) {
    ASSERT_TRUE(actual.contains(id)) << id;
    EXPECT_NEAR(actual.at(id), score, 1e-12) << id;
  }
}

TEST(ResultRanking, BestSemanticScoreOverTheTerms) {
  // Candidates 1 to 4; candidate 4 has no vector, so no term scores it.
  const std::vector<qint64> ids{1, 2, 3, 4};
  const QHash<QString, QHash<qint64, double>> byTerm{
      {QStringLiteral("beach"), {{1, 0.05}, {2, 0.03}, {3, 0.20}}},
      {QStringLiteral("sunset"), {{1, 0.30}, {2, 0.30}, {3, -0.1}}},
  };
  struct Case {
    const char* name;
    std::vector<query::SemanticQuery> queries;
    QHash<qint64, double> scores;
    QSet<qint64> excluded;
  };
  // With beach required and sunset optional, candidate 1 takes the larger of 0.05 and 0.30, and 3
  // the larger of 0.20 and -0.1. Candidate 2 has 0.03 for beach, under the 0.04 floor, so its 0.30
  // for sunset must not survive in the scores, in whichever order the terms come. With optional
  // terms alone the floor excludes nobody.
  const Case cases[] = {
      {"no terms: no scores, nobody excluded", {}, {}, {}},
      {"a required term below 0.04 excludes, whatever the optional one scores",
       {required("beach"), optional("sunset")},
       {{1, 0.30}, {3, 0.20}},
       {2, 4}},
      {"only optional terms keep a candidate without a vector, unscored",
       {optional("beach"), optional("sunset")},
       {{1, 0.30}, {2, 0.30}, {3, 0.20}},
       {}},
      {"a negative best gives no entry", {optional("sunset")}, {{1, 0.30}, {2, 0.30}}, {}},
      {"required after optional: the exclusion still holds",
       {optional("sunset"), required("beach")},
       {{1, 0.30}, {3, 0.20}},
       {2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SemanticOutcome outcome = bestSemanticScores(c.queries, ids, byTerm);
    EXPECT_EQ(outcome.scores, c.scores);
    EXPECT_EQ(outcome.excluded, c.excluded);
  }
}

TEST(ResultRanking, PartsOfTheScore) {
  struct Case {
    const char* name;
    std::vector<Candidate> candidates;
    QHash<qint64, double> caption;
    QHash<qint64, double> semantic;
    std::vector<query::SemanticQuery> queries;
    std::vector<std::string> colors;
    QSet<qint64> excluded;
    QSet<qint64> transcriptHits;
    std::map<qint64, double> expected;
  };
  // The expected sums show the weights. A caption score counts 0.03, so 0.7 gives 0.021; a
  // screenshot loses 0.04; a transcript hit adds 0.2 to a video and nothing to a photo. At the
  // same semantic score of 0.30 the photo gets 0.21, while the video gets 0.18 besides its 0.2. In
  // the colour case candidate 2 normalises to 0.20 / 0.40 = 0.5, which halves its caption part,
  // and candidate 3, without a semantic score, gets nothing for its matching colour.
  const Case cases[] = {
      {"without semantic terms the normalised score is 1",
       {candidate(1), candidate(2), candidate(3, kScreenshot), candidate(4, kVideo), candidate(5)},
       {{1, 0.7}, {2, 1.0}},
       {},
       {},
       {},
       {},
       {4, 5},
       {{1, 0.021}, {2, 0.03}, {3, -0.04}, {4, 0.2}, {5, 0.0}}},
      {"a spoken video and a photo at the semantic maximum",
       {candidate(1, kVideo), candidate(2)},
       {},
       {{1, 0.30}, {2, 0.30}},
       {optional("party")},
       {},
       {},
       {1, 2},
       {{1, 0.38}, {2, 0.21}}},
      {"caption and colour parts scale with the normalised semantic score",
       {candidate(1, kRed), candidate(2, kBlue), candidate(3, kRed)},
       {{1, 0.7}, {2, 0.7}},
       {{1, 0.40}, {2, 0.20}},
       {optional("car")},
       {"red"},
       {},
       {},
       {{1, 0.7 * 0.40 + 0.7 * 0.03 + 0.04}, {2, 0.7 * 0.20 + 0.7 * 0.03 * 0.5}, {3, 0.0}}},
      {"colours without semantic terms add nothing (they filtered already)",
       {candidate(1, kRed)},
       {},
       {},
       {},
       {"red"},
       {},
       {},
       {{1, 0.0}}},
      {"a required term drops the excluded and the unscored",
       {candidate(1), candidate(2), candidate(3)},
       {{1, 1.0}, {2, 1.0}, {3, 1.0}},
       {{1, 0.5}},
       {required("dog")},
       {},
       {2},
       {},
       {{1, 0.35 + 0.03}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh plan for each case keeps the terms and colours of one case from leaking into the
    // next.
    query::QueryPlan plan;
    plan.semanticQueries = c.queries;
    plan.structuredFilters.color.colors = c.colors;
    const RankedCandidates ranked = mergeAndRank(c.candidates, c.caption, c.semantic, plan, c.excluded, c.transcriptHits);
    expectScores(scoresOf(ranked.photos), c.expected);
    // The total counts what is left after the drops: in the last case one of three candidates,
    // since 2 is excluded and 3 has no score.
    EXPECT_EQ(ranked.total, static_cast<qint64>(c.expected.size()));
  }
}

TEST(ResultRanking, SortsAndTies) {
  // Candidate order is newest first; 4 and 5 have no date, blur score or size (as read: 0, 0 and
  // infinity), 3 a size that is no number.
  const std::vector<Candidate> candidates{
      candidate(1, {.dateTaken = 300, .fileSize = 10, .blurScore = 5.0}),
      candidate(2, {.dateTaken = 200, .fileSize = 30, .blurScore = 1.0}),
      candidate(3, {.dateTaken = 150, .fileSize = 0, .blurScore = 3.0}),
      candidate(4),
      candidate(5),
  };
  // Equal captions lift 2 and 4 to the same relevance score above the zeros of 1, 3 and 5. The
  // other sorts must ignore them.
  const QHash<qint64, double> caption{{2, 0.7}, {4, 0.7}};
  struct Case {
    query::SortBy by;
    query::SortOrder order;
    std::vector<qint64> expected;
  };
  // Relevance gives the same list in both directions. A missing date or size sorts as a plain 0,
  // so those items lead when ascending, whereas a missing blur score stays last both ways. Ties
  // keep candidate order, as with 3, 4 and 5 at size 0.
  const Case cases[] = {
      // Equal scores keep the candidate order.
      {query::SortBy::relevance, query::SortOrder::desc, {2, 4, 1, 3, 5}},
      {query::SortBy::relevance, query::SortOrder::asc, {2, 4, 1, 3, 5}},
      {query::SortBy::date, query::SortOrder::desc, {1, 2, 3, 4, 5}},
      {query::SortBy::date, query::SortOrder::asc, {4, 5, 3, 2, 1}},
      {query::SortBy::blurScore, query::SortOrder::asc, {2, 3, 1, 4, 5}},
      // Sharpest first: an item never measured is not the sharpest, so it goes last either way.
      {query::SortBy::blurScore, query::SortOrder::desc, {1, 3, 2, 4, 5}},
      {query::SortBy::fileSize, query::SortOrder::desc, {2, 1, 3, 4, 5}},
      {query::SortBy::fileSize, query::SortOrder::asc, {3, 4, 5, 1, 2}},
  };
  for (const Case& c : cases) {
    query::QueryPlan plan;
    plan.sort = query::SortSpec{c.by, c.order};
    EXPECT_EQ(idsOf(mergeAndRank(candidates, caption, {}, plan, {}, {}).photos), c.expected)
        << logText(c.by).toStdString() << ' ' << logText(c.order).toStdString();
  }
}

// The limit keeps at least one and has no upper bound; every match is counted whatever it keeps.
TEST(ResultRanking, TheLimitCutsAndEveryMatchIsCounted) {
  std::vector<Candidate> candidates;
  // All score the same, so the ranking keeps the order of the ids and a cut to 37 must leave
  // exactly 1 to 37.
  for (qint64 id = 1; id <= 150; ++id) candidates.push_back(candidate(id));
  // The extremes catch a limit converted to an unsigned size before it is clamped: a negative one
  // would turn huge and keep all 150 instead of one.
  const std::pair<qint64, std::size_t> cases[] = {
      {0, 1}, {-5, 1}, {1, 1}, {37, 37}, {100, 100}, {149, 149}, {500, 150}, {std::numeric_limits<qint64>::max(), 150},
      {std::numeric_limits<qint64>::min(), 1}};
  for (const auto& [limit, kept] : cases) {
    query::QueryPlan plan;
    plan.limit = limit;
    const RankedCandidates ranked = mergeAndRank(candidates, {}, {}, plan, {}, {});
    // This has to stop the test on failure, because front() and back() on an empty list are
    // undefined.
    ASSERT_EQ(ranked.photos.size(), kept) << limit;
    EXPECT_EQ(ranked.photos.front().mediaId, 1) << limit;
    EXPECT_EQ(ranked.photos.back().mediaId, static_cast<qint64>(kept)) << limit;
    EXPECT_EQ(ranked.total, 150) << limit;
  }
}

TEST(ResultRanking, ValuesAsSortKeys) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  constexpr qint64 kMax = std::numeric_limits<qint64>::max();
  constexpr qint64 kMin = std::numeric_limits<qint64>::min();
  // Fractions are cut toward zero, so -2.7 gives -2. Doubles beyond the range of qint64 go to its
  // nearest end, as a plain cast of them is undefined in C++. NaN, null, blobs and even numeric
  // text give 0.
  const std::pair<SqlValue, qint64> ints[] = {
      {qint64{42}, 42}, {-2.7, -2}, {2.7, 2}, {1e300, kMax}, {-1e300, kMin}, {kInfinity, kMax},
      {std::nan(""), 0}, {QStringLiteral("42"), 0}, {SqlValue{}, 0}, {QByteArray("4"), 0}};
  for (const auto& [value, expected] : ints) EXPECT_EQ(intOrZero(value), expected);
  // Whatever is not a number becomes positive infinity, NaN included, which would otherwise break
  // the strict ordering a sort relies on. A real negative infinity passes through unchanged.
  const std::pair<SqlValue, double> doubles[] = {
      {qint64{3}, 3.0}, {0.5, 0.5}, {-kInfinity, -kInfinity}, {std::nan(""), kInfinity}, {QStringLiteral("0.5"), kInfinity},
      {SqlValue{}, kInfinity}, {QByteArray(), kInfinity}};
  for (const auto& [value, expected] : doubles) EXPECT_EQ(doubleOrInf(value), expected);
}

}  // namespace
}  // namespace zentu
