// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/inference/visual_feature_queue.h"

#include <qcoro/qcorosignal.h>

#include <QPointer>

#include <utility>

namespace zentu {

VisualFeatureQueue::VisualFeatureQueue(Ports ports, qint64 batchSize, QObject* parent)
    : QObject(parent), _ports(std::move(ports)), _batchSize(batchSize) {}

void VisualFeatureQueue::request() {
  if (_disposed) return;
  if (_running) {
    _again = true;
    return;
  }
  _running = true;
  // A flag of its own for each run, as the text in photos' queue has.
  _stop = std::make_shared<std::atomic_bool>(false);
  _ports.start([this] { return _drive(); });
}

QCoro::Task<void> VisualFeatureQueue::dispose() {
  _disposed = true;
  _stop->store(true);
  if (_running) co_await qCoro(this, &VisualFeatureQueue::runEnded);
}

QCoro::Task<void> VisualFeatureQueue::_drive() {
  QPointer<VisualFeatureQueue> guard(this);
  struct EndOfRun {
    QPointer<VisualFeatureQueue> queue;
    ~EndOfRun() {
      if (!queue) return;
      queue->_running = false;
      emit queue->runEnded();
    }
  } end{guard};
  bool again = true;
  while (again) {
    _again = false;
    const bool finished = co_await _pass();
    if (!guard) co_return;
    // A run stopped part-way leaves the rest in the library's list for the next run.
    again = finished && _again && !_disposed;
  }
}

QCoro::Task<bool> VisualFeatureQueue::_pass() {
  QPointer<VisualFeatureQueue> guard(this);
  const std::shared_ptr<std::atomic_bool> stop = _stop;
  qint64 afterId = 0;
  while (!stop->load()) {
    const std::vector<qint64> ids = co_await _ports.unread(afterId, _batchSize);
    if (!guard) co_return false;
    if (ids.empty()) co_return true;
    std::vector<Result> results = co_await _ports.read(ids, stop);
    if (!guard) co_return false;
    int failed = 0;
    QString firstFailure;
    for (Result& result : results) {
      if (result.features) continue;
      if (failed++ == 0) firstFailure = QStringLiteral("item %1: %2").arg(result.mediaId).arg(result.error);
      // Stored as done: a picture that cannot be read is not tried at every start.
    }
    // One line a batch: a folder of damaged files must not fill the log.
    if (failed > 0) {
      _ports.logError(QStringLiteral("%1 of %2 items could not be featurized, the first %3")
                          .arg(failed)
                          .arg(results.size())
                          .arg(firstFailure));
    }
    const int read = static_cast<int>(results.size());
    co_await _ports.store(std::move(results));
    if (!guard) co_return false;
    emit batchStored(read, failed);
    // The ids read are past; an item the stop left unread stays in the list for the next run.
    afterId = ids.back();
  }
  co_return false;
}

}  // namespace zentu
