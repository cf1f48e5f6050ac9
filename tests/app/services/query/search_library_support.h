// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the tests over a real library with stored search vectors share: the failure their stand-in
// query encoder throws, a wait on virtual time for it, a stored vector, and a named person with
// one face on each photo.

#include "app/utils/timer_source.h"
#include "app/services/library/database_service.h"

#include <QString>

#include <coroutine>
#include <memory>
#include <stdexcept>
#include <vector>

namespace zentu::testing {

// A query that does not map to a vector of the test fails like an encoder would.
class EncoderFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Suspends a coroutine for `ms` of the timers' time: a stand-in encoder that takes this long lets a
// test change the library's state while a search waits for its query vector. No wait at all for 0.
class VirtualDelay {
 public:
  VirtualDelay(TimerSource& timers, qint64 ms) : _timers(timers), _ms(ms) {}
  bool await_ready() const { return _ms <= 0; }
  void await_suspend(std::coroutine_handle<> waiting) {
    _timer = _timers.startSingleShot(_ms, [waiting] { waiting.resume(); });
  }
  void await_resume() const {}

 private:
  TimerSource& _timers;
  qint64 _ms;
  std::unique_ptr<Timer> _timer;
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
