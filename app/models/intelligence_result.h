#pragma once

// What one search of the home screen gives back: the ranked media, how the query was read, what
// the library could not serve, and which road the answer took.

#include <QString>
#include <QVariantMap>

#include <vector>

namespace zentu {

struct RankedPhoto {
  qint64 mediaId = 0;
  double score = 0.0;
  // The media row by column name; the plain semantic fallback leaves it empty.
  QVariantMap row;

  bool operator==(const RankedPhoto&) const = default;
};

struct IntelligenceResult {
  std::vector<RankedPhoto> photos;  // in rank order
  QString interpretation;
  std::vector<QString> unavailableDimensions;

  bool operator==(const IntelligenceResult&) const = default;
};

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

struct IntelligenceCoordinatorResult {
  IntelligencePath path = IntelligencePath::pureSigLip;
  IntelligenceResult result;

  bool operator==(const IntelligenceCoordinatorResult&) const = default;
};

}  // namespace zentu
