#pragma once

// What the tests over a real library with stored search vectors share: the failure their stand-in
// query encoder throws, a stored vector, and a named person with one face on each photo.

#include "app/services/library/database_service.h"

#include <QString>

#include <stdexcept>
#include <vector>

namespace zentu::testing {

// A query that does not map to a vector of the test fails like an encoder would.
class EncoderFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The search model's vector for a photo (timestamp 0) or for a video frame.
inline void storeSearchVector(DatabaseService& db, qint64 mediaId, const std::vector<float>& vector,
                              qint64 createdAt, qint64 timestampMs = 0) {
  EmbeddingRecord record;
  record.mediaId = mediaId;
  record.modelId = DatabaseService::kSearchModelId;
  record.timestampMs = timestampMs;
  record.vector = vector;
  record.createdAt = createdAt;
  db.upsertEmbedding(record);
}

// A person cluster called `name` with one face on each of `mediaIds`.
inline void namePerson(DatabaseService& db, const QString& name, const std::vector<qint64>& mediaIds,
                       qint64 createdAt) {
  FaceCluster cluster;
  cluster.name = name;
  cluster.createdAt = createdAt;
  const qint64 clusterId = db.insertFaceCluster(cluster);
  for (const qint64 mediaId : mediaIds) {
    FaceRecord face;
    face.mediaId = mediaId;
    face.bboxW = 0.2;
    face.bboxH = 0.2;
    face.createdAt = createdAt;
    db.assignFaceToCluster(db.insertFace(face), clusterId);
  }
}

}  // namespace zentu::testing
