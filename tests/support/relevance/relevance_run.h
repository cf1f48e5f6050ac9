// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Asks every phrasing of a query set through a search coordinator, as Home and the MCP tool ask
// it, and scores each answer against the truth: recall (the share of the right items found),
// precision (the share of the answer that is right) and false empties (right items exist, the
// answer is empty); then the figures by category, as a table.

#include "support/relevance/relevance_truth.h"

#include <qcoro/qcorotask.h>

#include <map>
#include <string>
#include <vector>

namespace zentu {
class SearchCoordinator;
}

namespace zentu::relevance {

// Every match: "Show more results" reaches them all, so recall counts them all.
inline constexpr qint64 kLargestTopN = 1'000'000;

struct Outcome {
  QString category;
  QString text;
  std::vector<qint64> answer;  // in rank order
  QString interpretation;
  std::size_t truthSize = 0;
  std::size_t correct = 0;
  double recall = 1;
  double precision = 1;
  bool falseEmpty = false;
  double ms = 0;  // from the question to the ranked list
};

struct CategoryFigures {
  QString category;
  int asked = 0;
  double recall = 0;     // the mean over its phrasings
  double precision = 0;  // the same
  int falseEmpty = 0;
};

// The ids of the truth that the predicate asks for.
std::vector<qint64> rightIds(const nlohmann::json& predicate, const std::map<qint64, TruthItem>& truth, const QDateTime& now);

// Scores one answer against the right ids.
Outcome score(const std::vector<qint64>& answer, const std::vector<qint64>& right);

// Asks every phrasing with the media toggle "all" and the largest result count.
QCoro::Task<std::vector<Outcome>> askAll(SearchCoordinator& coordinator, const QuerySet& set,
                                         const std::map<qint64, TruthItem>& truth);

// By category in the order first seen, then "all".
std::vector<CategoryFigures> byCategory(const std::vector<Outcome>& outcomes);
std::string table(const std::vector<CategoryFigures>& figures);
// One line per phrasing below either goal or answered empty: its figures and what it was read as.
std::string failures(const std::vector<Outcome>& outcomes, double goal);

}  // namespace zentu::relevance
