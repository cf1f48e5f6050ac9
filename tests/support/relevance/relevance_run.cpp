// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/relevance/relevance_run.h"

#include "app/services/query/search_coordinator.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <set>

namespace zentu::relevance {
namespace {

// snprintf() bounds the write and ends the text, so anything past 511 bytes is cut. The values
// must suit the format exactly, as nothing converts them: strings go in as char pointers and sizes
// with %zu.
std::string line(const char* format, auto... values) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, values...);
  return buffer;
}

}  // namespace

// The ids come out ascending and without repeats, since the map is walked in key order.
std::vector<qint64> rightIds(const nlohmann::json& predicate, const std::map<qint64, TruthItem>& truth, const QDateTime& now) {
  std::vector<qint64> ids;
  for (const auto& [id, item] : truth) {
    if (matches(predicate, item, now)) ids.push_back(id);
  }
  return ids;
}

// Counts over sets, so a repeated id neither helps nor hurts, though the stored answer keeps its
// order and repeats. For the answer 1, 2, 2, 5 against the right ids 1, 2, 3, 4, two are correct:
// recall is 2/4 and precision 2/3.
Outcome score(const std::vector<qint64>& answer, const std::vector<qint64>& right) {
  Outcome outcome;
  outcome.answer = answer;
  outcome.truthSize = right.size();
  const std::set<qint64> wanted(right.begin(), right.end());
  const std::set<qint64> given(answer.begin(), answer.end());
  for (const qint64 id : given) outcome.correct += wanted.contains(id) ? 1 : 0;
  // When nothing is right there is nothing to miss, so recall is full and only precision can
  // punish a non-empty answer.
  outcome.recall = wanted.empty() ? 1.0 : static_cast<double>(outcome.correct) / static_cast<double>(wanted.size());
  // An empty answer is exact when nothing is right and worthless when something is.
  outcome.precision = given.empty() ? (wanted.empty() ? 1.0 : 0.0)
                                    : static_cast<double>(outcome.correct) / static_cast<double>(given.size());
  outcome.falseEmpty = given.empty() && !wanted.empty();
  return outcome;
}

// The task holds its arguments by reference across each co_await, so the coordinator, the set and
// the truth must outlive it.
QCoro::Task<std::vector<Outcome>> askAll(SearchCoordinator& coordinator, const QuerySet& set,
                                         const std::map<qint64, TruthItem>& truth) {
  std::vector<Outcome> outcomes;
  for (const Query& query : set.queries) {
    // Worked out once per query, before the timer starts: all its phrasings share the same right
    // ids, and the cost stays out of the measured time.
    const std::vector<qint64> right = rightIds(query.truth, truth, set.now);
    for (const QString& text : query.phrasings) {
      QElapsedTimer timer;
      timer.start();
      IntelligenceCoordinatorResult answer =
          co_await coordinator.execute(text, QStringLiteral("all"), kLargestTopN, SearchSensitivity::balanced);
      // Read before the ids are copied and scored, so only the search itself is timed.
      const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
      std::vector<qint64> ids;
      ids.reserve(answer.result.photos.size());
      for (const RankedPhoto& photo : answer.result.photos) ids.push_back(photo.mediaId);
      Outcome outcome = score(ids, right);
      outcome.category = query.category;
      outcome.text = text;
      outcome.interpretation = answer.result.interpretation;
      outcome.ms = ms;
      outcomes.push_back(std::move(outcome));
    }
  }
  co_return outcomes;
}

// Sums first and divides at the end. The "all" row is a mean over phrasings, not over categories:
// with three phrasings at recall 1 in one category and one at 0 in another, it shows 0.75, not
// 0.5.
std::vector<CategoryFigures> byCategory(const std::vector<Outcome>& outcomes) {
  std::vector<CategoryFigures> figures;
  CategoryFigures all{QStringLiteral("all")};
  auto add = [](CategoryFigures& into, const Outcome& outcome) {
    ++into.asked;
    into.recall += outcome.recall;
    into.precision += outcome.precision;
    into.falseEmpty += outcome.falseEmpty ? 1 : 0;
  };
  for (const Outcome& outcome : outcomes) {
    // A linear search instead of a map keeps the categories in the order first seen.
    auto it = std::find_if(figures.begin(), figures.end(), [&](const CategoryFigures& f) { return f.category == outcome.category; });
    if (it == figures.end()) it = figures.insert(figures.end(), CategoryFigures{outcome.category});
    add(*it, outcome);
    add(all, outcome);
  }
  figures.push_back(all);
  for (CategoryFigures& f : figures) {
    // Without outcomes the "all" row is the sole one, and its figures stay 0 instead of dividing
    // by zero.
    if (f.asked == 0) continue;
    f.recall /= f.asked;
    f.precision /= f.asked;
  }
  return figures;
}

std::string table(const std::vector<CategoryFigures>& figures) {
  std::string text = line("%-16s %6s %8s %10s %12s\n", "category", "asked", "recall", "precision", "false empty");
  for (const CategoryFigures& f : figures) {
    // The widths repeat those of the heading line and must change together with them. The toUtf8()
    // temporary lives until the call has returned, so its pointer stays valid.
    text += line("%-16s %6d %8.3f %10.3f %12d\n", f.category.toUtf8().constData(), f.asked, f.recall, f.precision, f.falseEmpty);
  }
  return text;
}

std::string failures(const std::vector<Outcome>& outcomes, double goal) {
  std::string text;
  for (const Outcome& o : outcomes) {
    // A false empty has recall and precision 0, so it falls below any positive goal anyway; the
    // extra test keeps it listed when the goal is 0.
    if (o.recall >= goal && o.precision >= goal && !o.falseEmpty) continue;
    text += line("[%s] \"%s\": right %zu, answered %zu, recall %.2f, precision %.2f%s -> %s\n",
                 o.category.toUtf8().constData(), o.text.toUtf8().constData(), o.truthSize, o.answer.size(), o.recall,
                 o.precision, o.falseEmpty ? ", FALSE EMPTY" : "", o.interpretation.toUtf8().constData());
  }
  return text;
}

}  // namespace zentu::relevance
