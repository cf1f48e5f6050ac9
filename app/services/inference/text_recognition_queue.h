// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The background reading of text in photos. The items not read yet are the queue itself (the
// library lists them by id), so a run interrupted anywhere, by the switch or by the end of the
// process, takes up at the next run where it was and nothing is kept in memory but one batch.
// A run reads one batch at a time: the ids are listed, their pictures read (on workers, by the
// pool), and the words stored before the next batch is listed, so that at most one batch is in
// flight whatever the size of the library. A picture that cannot be read is stored as read with
// no words: it is logged and never blocks the queue.

#include "app/services/inference/text_recognition_pool.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace zentu {

class TextRecognitionQueue : public QObject {
  Q_OBJECT
 public:
  using Result = TextRecognitionPool::Result;
  using StopFlag = std::shared_ptr<const std::atomic_bool>;

  struct Ports {
    // Up to `limit` ids of items not read yet, above `afterId`, by id.
    std::function<QCoro::Task<std::vector<qint64>>(qint64 afterId, qint64 limit)> unread;
    // Reads the items' pictures off the UI thread; stops taking items once `stop` is set.
    std::function<QCoro::Task<std::vector<Result>>(std::vector<qint64> ids, StopFlag stop)> read;
    // Keeps the words of each item (an empty list for an item read without any, or failed).
    std::function<QCoro::Task<void>(std::vector<Result> results)> store;
    // Starts the given work without waiting, and reports its failure (the root's jobs).
    std::function<void(std::function<QCoro::Task<void>()>)> start;
    std::function<void(const QString&)> logError;
  };

  // The ids and words of one batch are all that is held besides the pool's pictures (one per
  // thread, whatever the batch size); a batch costs three trips to the library.
  static constexpr qint64 kBatchSize = 64;

  explicit TextRecognitionQueue(Ports ports, qint64 batchSize = kBatchSize, QObject* parent = nullptr);

  // Off stops the run under way after the item each thread is reading; on starts a run.
  void setEnabled(bool enabled);
  bool isEnabled() const { return _enabled; }
  // A run now when on; during a run, one more pass once it ends (new items may have come).
  void request();
  bool isRunning() const { return _running; }
  // Stops for good and completes once the run under way has ended.
  QCoro::Task<void> dispose();

 signals:
  // After each batch is stored: how many items were read, and how many of them failed.
  void batchStored(int read, int failed);
  void runEnded();

 private:
  QCoro::Task<void> _drive();
  QCoro::Task<bool> _pass();

  Ports _ports;
  const qint64 _batchSize;
  bool _enabled = true;
  bool _disposed = false;
  bool _running = false;
  bool _again = false;
  std::shared_ptr<std::atomic_bool> _stop = std::make_shared<std::atomic_bool>(false);
};

}  // namespace zentu
