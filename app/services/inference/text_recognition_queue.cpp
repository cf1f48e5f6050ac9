// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/inference/text_recognition_queue.h"

#include <qcoro/qcorosignal.h>

#include <QPointer>

#include <utility>

namespace zentu {

TextRecognitionQueue::TextRecognitionQueue(Ports ports, qint64 batchSize, QObject* parent)
    : QObject(parent), _ports(std::move(ports)), _batchSize(batchSize) {}

void TextRecognitionQueue::setEnabled(bool enabled) {
  if (_enabled == enabled) return;
  _enabled = enabled;
  if (!enabled) {
    _stop->store(true);
    return;
  }
  request();
}

void TextRecognitionQueue::request() {
  if (!_enabled || _disposed) return;
  if (_running) {
    _again = true;
    return;
  }
  _running = true;
  // A flag of its own for each run: a run stopped by the switch may still be ending when the
  // switch is turned on again, and must not take the new run's flag with it.
  _stop = std::make_shared<std::atomic_bool>(false);
  _ports.start([this] { return _drive(); });
}

QCoro::Task<void> TextRecognitionQueue::dispose() {
  _disposed = true;
  _stop->store(true);
  if (_running) co_await qCoro(this, &TextRecognitionQueue::runEnded);
}

QCoro::Task<void> TextRecognitionQueue::_drive() {
  QPointer<TextRecognitionQueue> guard(this);
  struct EndOfRun {
    QPointer<TextRecognitionQueue> queue;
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
    again = finished && _again && _enabled && !_disposed;
  }
}

QCoro::Task<bool> TextRecognitionQueue::_pass() {
  QPointer<TextRecognitionQueue> guard(this);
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
      if (result.words) continue;
      if (failed++ == 0) firstFailure = QStringLiteral("item %1: %2").arg(result.mediaId).arg(result.error);
      // Stored without words: a picture that cannot be read is not tried at every start.
      result.words.emplace();
    }
    // One line a batch: a folder of damaged files must not fill the log.
    if (failed > 0) {
      _ports.logError(QStringLiteral("%1 of %2 items could not be read, the first %3")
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
