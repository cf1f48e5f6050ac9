// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <vector>

namespace zentu {

// One stored image embedding: the vector of one photo, or of one frame of a video, in one model's space.
struct EmbeddingRecord {
  qint64 mediaId = 0;
  QString modelId;
  qint64 timestampMs = 0;  // frame position in milliseconds; 0 for a photo or a poster-only video
  std::vector<float> vector;
  qint64 createdAt = 0;  // Unix seconds UTC

  bool operator==(const EmbeddingRecord&) const = default;
};

}  // namespace zentu
