// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Gathers the ids of videos that the folder watcher has just added and releases them in batches,
// so that a burst of new videos starts one transcription drain instead of many. A batch is a
// trigger: the drain picks its videos from the library itself, so ids still pending when the
// application ends are simply found again by a later drain.

#include "app/utils/timer_source.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace zentu {

class TranscriptionQueue : public QObject {
  Q_OBJECT

 public:
  static constexpr int kBatchSize = 8;
  static constexpr qint64 kDebounceMs = 30'000;

  // `writeLine` gets the "[transcription queue] batch firing: ..." line; standard output when empty.
  explicit TranscriptionQueue(TimerSource& timers, std::function<void(const QString&)> writeLine = {},
                              QObject* parent = nullptr);
  ~TranscriptionQueue() override;

  // Returns at once. A new id restarts the 30 s wait; the eighth pending id releases a batch as
  // soon as the current work on the event loop ends.
  void enqueue(qint64 mediaId);

  int pendingCount() const { return static_cast<int>(_order.size()); }

 Q_SIGNALS:
  // 1 to 8 ids in the order they were added. Listeners connected later miss earlier batches.
  void batch(const QList<qint64>& mediaIds);

 private:
  void schedule();
  void fire();

  TimerSource& _timers;
  std::function<void(const QString&)> _writeLine;
  // The pending ids in the order they came, and the same ids for the membership test.
  std::vector<qint64> _order;
  std::set<qint64> _pending;
  std::unique_ptr<Timer> _timer;
};

}  // namespace zentu
