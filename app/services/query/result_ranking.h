// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// From scored candidates to the ranked answer: the best semantic score of each candidate over
// the plan's terms, and the merge of semantic score, caption, colour, transcript and screenshot
// parts into one score, sorted by the plan's sort and cut at its limit, with the number of every
// candidate that ranked. Pure functions over the candidates and the maps the engine gathered.

#include "app/models/intelligence_result.h"
#include "app/services/library/sqlite.h"
#include "app/services/query/candidate_rows.h"
#include "shared/query/query_plan.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <vector>

namespace zentu {

namespace ranking {
// A required term scoring below this drops the candidate.
inline constexpr double kRequiredFloor = 0.04;
inline constexpr double kCaptionMatchBonus = 0.7;
inline constexpr double kEntityClusterBonus = 1.0;
inline constexpr double kCaptionWeight = 0.03;
inline constexpr double kColorWeight = 0.04;
inline constexpr double kScreenshotPenalty = 0.04;
inline constexpr double kSemanticWeight = 0.7;
inline constexpr double kSemanticWeightSpokenVideo = 0.6;
inline constexpr double kTranscriptBonus = 0.2;
inline constexpr qint64 kMinLimit = 1;
}  // namespace ranking

struct SemanticOutcome {
  // Only candidates kept and scoring above 0 have an entry.
  QHash<qint64, double> scores;
  // Candidates that missed a required term.
  QSet<qint64> excluded;
};

// scoresByTerm: for each term, the score of each candidate that has one (none counts as 0).
SemanticOutcome bestSemanticScores(const std::vector<query::SemanticQuery>& queries, const std::vector<qint64>& candidateIds,
                                   const QHash<QString, QHash<qint64, double>>& scoresByTerm);

// An integer as it stands, a real number truncated toward zero (beyond the integer range:
// the nearest end of it), anything else 0.
qint64 intOrZero(const SqlValue& value);
// A number as a double, anything else positive infinity.
double doubleOrInf(const SqlValue& value);

struct RankedCandidates {
  // The first of the ranking, as many as the plan's limit (at least one).
  std::vector<RankedPhoto> photos;
  // Every candidate that ranked, of which photos are the first.
  qint64 total = 0;
};

// Whether the plan ranks each candidate by its own row alone: no semantic, caption or transcript
// terms, so that every candidate ranks, the score's only part that differs between candidates is
// the screenshot penalty (clusters add the same bonus to all), and the plan's first `limit` are
// the first by rowRankingOf. mergeAndRank over these alone, in candidate order, ranks them as over
// every candidate.
bool ranksByRowAlone(const query::QueryPlan& plan);
// For such a plan: how it ranks its candidates by their rows. `plan` must outlive it.
RowRanking rowRankingOf(const query::QueryPlan& plan);

// Candidates in candidate order; equal sort keys keep that order (newest first). Their colour
// match counts only when the plan's colours add to the score (with semantic terms).
// readInPicture: the candidates whose words read in the picture hold every caption term, with
// their relevance (RecognisedTextMatch). They lift a candidate as a caption does, scaled by the
// relevance, and they keep it whatever a required term scored: the picture model cannot see that
// a photo is of a receipt that says "receipt".
RankedCandidates mergeAndRank(const std::vector<Candidate>& candidates, const QHash<qint64, double>& captionBonus,
                              const QHash<qint64, double>& semanticScores, const query::QueryPlan& plan,
                              const QSet<qint64>& excluded, const QSet<qint64>& transcriptHits,
                              const QHash<qint64, double>& readInPicture = {});

}  // namespace zentu
