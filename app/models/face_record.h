// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace zentu {

// One detected face, as the detector hands it to the store. Box values are fractions of the
// picture's width and height (0 to 1), x and y its top-left corner.
struct FaceRecord {
  std::optional<qint64> id;  // absent until stored
  qint64 mediaId = 0;
  double bboxX = 0;
  double bboxY = 0;
  double bboxW = 0;
  double bboxH = 0;
  std::optional<std::vector<float>> embedding;  // 512 values once embedded; absent at detection
  std::vector<float> kps;                       // five landmarks as x1, y1, ..., x5, y5
  std::optional<qint64> clusterId;              // absent at detection
  double confidence = 0;                        // the detector's score
  qint64 createdAt = 0;                         // Unix seconds
  qint64 timestampMs = 0;                       // frame position in a video; 0 for a photo
  std::optional<double> blurScore;              // sharpness of the video frame; absent for a photo

  bool operator==(const FaceRecord&) const = default;
};

// A face that still waits for its embedding, with what the embedder needs to crop it.
struct FaceNeedingEmbedding {
  qint64 faceId = 0;
  qint64 mediaId = 0;
  double bboxX = 0;
  double bboxY = 0;
  double bboxW = 0;
  double bboxH = 0;
  std::optional<std::vector<float>> kps;  // absent when no landmarks were stored
  std::optional<QString> thumbnailPath;   // the media's display thumbnail

  bool operator==(const FaceNeedingEmbedding&) const = default;
};

// An embedded face as the full clustering reads it.
struct FaceForClustering {
  qint64 faceId = 0;
  qint64 mediaId = 0;
  std::optional<qint64> clusterId;
  std::optional<double> confidence;
  double bboxArea = 0;              // box width times box height
  std::optional<double> blurScore;  // the media's blur score
  std::vector<float> embedding;

  bool operator==(const FaceForClustering&) const = default;
};

// Where a face stands among the people: the cluster it is in, and the person a merge made by the
// user put it in.
struct FacePlacement {
  qint64 faceId = 0;
  std::optional<qint64> clusterId;
  std::optional<qint64> mergedClusterId;

  bool operator==(const FacePlacement&) const = default;
};

// Where to cut a face out of its media's display thumbnail.
struct FaceCropInfo {
  double bboxX = 0;
  double bboxY = 0;
  double bboxW = 0;
  double bboxH = 0;
  QString thumbnailPath;

  bool operator==(const FaceCropInfo&) const = default;
};

// The stored pixel size of a media item; each side absent when unknown.
struct MediaDimensions {
  std::optional<qint64> width;
  std::optional<qint64> height;

  bool operator==(const MediaDimensions&) const = default;
};

}  // namespace zentu
