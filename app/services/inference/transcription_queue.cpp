// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/inference/transcription_queue.h"

#include "app/utils/log.h"

#include <algorithm>

namespace zentu {

TranscriptionQueue::TranscriptionQueue(TimerSource& timers, std::function<void(const QString&)> writeLine,
                                       QObject* parent)
    : QObject(parent), _timers(timers), _writeLine(std::move(writeLine)) {
  qRegisterMetaType<QList<qint64>>();
}

TranscriptionQueue::~TranscriptionQueue() = default;

void TranscriptionQueue::enqueue(qint64 mediaId) {
  // An id already waiting leaves the wait as it is, so a file the watcher reports twice does not
  // hold its batch back.
  if (!_pending.insert(mediaId).second) return;
  _order.push_back(mediaId);
  schedule();
}

void TranscriptionQueue::schedule() {
  _timer.reset();
  if (pendingCount() < kBatchSize) {
    _timer = _timers.startSingleShot(kDebounceMs, [this] { fire(); });
    return;
  }
  // A full batch goes as soon as the work now running on the event loop ends. Each scheduling
  // that sees a full batch queues its own firing; those that find the ids taken do nothing.
  QMetaObject::invokeMethod(this, [this] { fire(); }, Qt::QueuedConnection);
}

void TranscriptionQueue::fire() {
  if (_order.empty()) return;
  const auto taken = static_cast<std::ptrdiff_t>(std::min<size_t>(_order.size(), kBatchSize));
  QList<qint64> ids(_order.begin(), _order.begin() + taken);
  _order.erase(_order.begin(), _order.begin() + taken);
  for (qint64 id : ids) _pending.erase(id);

  const QString line =
      QStringLiteral("batch firing: %1 videos (%2 remaining)").arg(ids.size()).arg(pendingCount());
  if (_writeLine) {
    _writeLine(QStringLiteral("[transcription queue] ") + line);
  } else {
    logInfo(QStringLiteral("transcription queue"), line);
  }
  Q_EMIT batch(ids);
  if (!_order.empty()) schedule();
}

}  // namespace zentu
