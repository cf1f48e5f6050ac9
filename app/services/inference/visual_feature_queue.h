// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The background featurizing of photos and videos' key frames (visual_feature_service.h), on the
// pattern of the text in photos' queue. The items without features are the queue itself (the
// library lists them by id), so a run interrupted anywhere, by disposal or by the end of the
// process, takes up at the next run where it was and nothing is kept in memory but one batch.
// A run featurizes one batch at a time: the ids are listed, their pictures read and featurized
// (on a worker), and the features stored before the next batch is listed, so that at most one
// batch is in flight whatever the size of the library. A picture that cannot be read is stored
// as done without features: it is logged and never blocks the queue.

#include "app/models/visual_features.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zentu {

class VisualFeatureQueue : public QObject {
  Q_OBJECT
 public:
  struct Result {
    qint64 mediaId = 0;
    // None when the item's picture could not be read or featurized; `error` then says why.
    std::optional<VisualFeatures> features;
    QString error;
  };
  using StopFlag = std::shared_ptr<const std::atomic_bool>;

  struct Ports {
    // Up to `limit` ids of items without features yet, above `afterId`, by id.
    std::function<QCoro::Task<std::vector<qint64>>(qint64 afterId, qint64 limit)> unread;
    // Featurizes the items' pictures off the UI thread, one result per item taken, in their
    // order; stops taking items once `stop` is set.
    std::function<QCoro::Task<std::vector<Result>>(std::vector<qint64> ids, StopFlag stop)> read;
    // Keeps the features of each item, or marks it done without them (failed).
    std::function<QCoro::Task<void>(std::vector<Result> results)> store;
    // Starts the given work without waiting, and reports its failure (the root's jobs).
    std::function<void(std::function<QCoro::Task<void>()>)> start;
    std::function<void(const QString&)> logError;
  };

  // The ids and features of one batch are all that is held besides the one picture being
  // featurized (half a kilobyte an item); a batch costs three trips to the library.
  static constexpr qint64 kBatchSize = 64;

  explicit VisualFeatureQueue(Ports ports, qint64 batchSize = kBatchSize, QObject* parent = nullptr);

  // A run now; during a run, one more pass once it ends (new items may have come).
  void request();
  bool isRunning() const { return _running; }
  // Stops for good and completes once the run under way has ended.
  QCoro::Task<void> dispose();

 signals:
  // After each batch is stored: how many items were featurized, and how many of them failed.
  void batchStored(int read, int failed);
  void runEnded();

 private:
  QCoro::Task<void> _drive();
  QCoro::Task<bool> _pass();

  Ports _ports;
  const qint64 _batchSize;
  bool _disposed = false;
  bool _running = false;
  bool _again = false;
  std::shared_ptr<std::atomic_bool> _stop = std::make_shared<std::atomic_bool>(false);
};

}  // namespace zentu
