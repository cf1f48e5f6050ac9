// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What one search of the home screen gives back: the ranked media, how the query was read, what
// the library could not serve, and which road the answer took.

#include "app/models/utf8_texts.h"
#include "shared/query/query_plan.h"

#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace zentu {

// A ranked item: readers that show it read its row themselves, for what they show.
struct RankedPhoto {
  qint64 mediaId = 0;
  double score = 0.0;
};

struct IntelligenceResult {
  std::vector<RankedPhoto> photos;  // in rank order
  // How many match the plan, of which photos are the first: more exist exactly while it exceeds
  // their number. Every match when all were read; a plan ranked by its rows alone that stopped
  // reading once it had its first gives one more than those kept. Absent where the answer cannot
  // tell, such as the plain semantic fallback.
  std::optional<qint64> totalMatches;
  QString interpretation;
  std::vector<QString> unavailableDimensions;
  // The plan's words that nothing read, and those read after a spelling correction.
  std::vector<query::UnreadWord> unreadWords;
  std::vector<query::SpellingCorrection> corrections;
};

// A result without photos that carries what the plan says of its reading.
inline IntelligenceResult resultWithReadingOf(const query::QueryPlan& plan) {
  IntelligenceResult result;
  result.interpretation = QString::fromStdString(plan.interpretation);
  result.unavailableDimensions = qtTexts(plan.unavailableDimensions);
  result.unreadWords = plan.unreadWords;
  result.corrections = plan.corrections;
  return result;
}

enum class IntelligencePath { localFilterPlan, cloudFilterPlan, pureSigLip };

// "IntelligencePath.localFilterPlan" and so on.
inline QString logText(IntelligencePath path) {
  switch (path) {
    case IntelligencePath::localFilterPlan: return QStringLiteral("IntelligencePath.localFilterPlan");
    case IntelligencePath::cloudFilterPlan: return QStringLiteral("IntelligencePath.cloudFilterPlan");
    case IntelligencePath::pureSigLip: return QStringLiteral("IntelligencePath.pureSigLip");
  }
  return {};
}

// Words of a query that only the picture index could judge, left unjudged because the part of
// the library searched has no picture vectors yet (or no text model to read words with).
struct PictureWait {
  std::vector<QString> words;
  // The query was nothing but such words, so nothing was searched; otherwise the photos are what
  // the rest of the query selected.
  bool wholeQuery = false;
  bool operator==(const PictureWait&) const = default;
};

struct IntelligenceCoordinatorResult {
  IntelligencePath path = IntelligencePath::pureSigLip;
  IntelligenceResult result;
  std::optional<PictureWait> pictureWait = std::nullopt;
  // The plan the answer ran, where one ran (the plain picture search runs none).
  std::optional<query::QueryPlan> plan = std::nullopt;
};

}  // namespace zentu
