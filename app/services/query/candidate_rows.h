// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The candidates of a plan as ranking reads them: the rows of the candidate query
// (candidate_query.h) streamed into one small record each, never kept as general rows, since a
// broad plan matches most of the library. Rows outside the plan's circle go, and, without
// semantic terms, rows without the plan's colours (with terms the colours only add to the score).

#include "app/models/library_part.h"
#include "app/services/library/sqlite.h"
#include "shared/query/query_plan.h"

#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <limits>
#include <vector>

namespace zentu {

class DatabaseService;

// One matching item: its id and what ranking reads of its row, each value already turned into its
// sort key (intOrZero, doubleOrInf of result_ranking.h).
struct Candidate {
  qint64 id = 0;
  qint64 dateTaken = 0;
  qint64 fileSize = 0;
  double blurScore = std::numeric_limits<double>::infinity();
  bool video = false;       // media_type is the text "video"
  bool screenshot = false;  // capture_kind is the text "screenshot"
  // Its dominant colours match the plan's colour names (colorFilterMatches); true without names.
  bool colorsMatch = true;
};

// The candidates in candidate order: newest capture time first, as SQLite would order the
// capture time (numbers by value, above them texts and bytes, rows without one last), then the
// higher id first.
std::vector<Candidate> readCandidates(DatabaseService& database, const query::QueryPlan& plan,
                                      const std::vector<qint64>& implicitClusterIds, LibraryPart part);

// How a plan that ranks each candidate by its own row orders them: by `before`, and candidates
// equal by it in candidate order.
struct RowRanking {
  // Whether `a` ranks before `b`.
  std::function<bool(const Candidate& a, const Candidate& b)> before;
  // Whether no candidate ranks before `c` by `before`, so that only those before it in candidate
  // order can rank before it. Absent when that cannot be told (a sort by a key of the row).
  std::function<bool(const Candidate& c)> nothingBefore;
};

// The first `keep` candidates by `ranking`, in candidate order, and how many match: what ranking
// needs of a plan that ranks each candidate by its own row, without keeping or sorting every
// match of a broad plan. When the ranking can tell (nothingBefore) and no match is tested outside
// SQLite (a circle, colours), the matches are read in candidate order until no later one can be
// among the first.
struct FirstCandidates {
  std::vector<Candidate> first;
  // Every match when all were read; one more than those kept when the read stopped early (more
  // exist, uncounted).
  std::size_t matched = 0;
};
// Every match of the plan, counted: by SQLite alone when the statement tests every filter, else
// by reading each match once (a circle and colours are tested here).
std::size_t countCandidates(DatabaseService& database, const query::QueryPlan& plan, const std::vector<qint64>& implicitClusterIds,
                            LibraryPart part);

FirstCandidates readFirstCandidates(DatabaseService& database, const query::QueryPlan& plan,
                                    const std::vector<qint64>& implicitClusterIds, LibraryPart part, std::size_t keep,
                                    const RowRanking& ranking);

}  // namespace zentu
