// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One time-boxed chunk of headless background indexing: imports from the photo library while
// uploads for image embeddings run alongside (again every 20 s while the import goes on, once
// more after it), until both are done or the time budget runs out. Only hosts that can wake the
// application without a window start it; the desktop host never does, so on this platform it
// is built and tested but never run.

#include "app/services/ingest/photo_import_service.h"
#include "app/services/library/database_service.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zentu {

class Clock;
class UploadRelayService;

// One upload run: its events (each given by its type name) and a way to stop it.
struct UploadSession {
  std::function<QCoro::AsyncGenerator<QString>()> events;
  std::function<void()> cancel;
};

struct BgChunkResult {
  qint64 imported = 0;
  qint64 embedded = 0;
  qint64 uploadMs = 0;
  qint64 importMs = 0;
  qint64 pending = 0;
  bool expired = false;
  bool reschedule = false;
  bool requiresPower = false;
  bool operator==(const BgChunkResult&) const = default;
};

// The progress record of a chunk, members in order.
using BgProgress = std::vector<std::pair<QString, QVariant>>;

// Calls `fired` after `delay` (every `delay` when `repeat`), until the returned object is gone.
using ChunkTimerSource =
    std::function<std::unique_ptr<QObject>(std::chrono::milliseconds delay, bool repeat, std::function<void()> fired)>;
ChunkTimerSource realChunkTimers();

class BackgroundIndexRunner : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kPowerThreshold = 800;
  static constexpr std::chrono::milliseconds kBudget{1'500'000};
  static constexpr std::chrono::milliseconds kUploadRepoll{20'000};
  static constexpr std::chrono::milliseconds kProgressEvery{60'000};

  struct Jobs {
    std::function<void(const BgProgress&)> progress;
    std::function<QCoro::AsyncGenerator<PhotoImportEvent>()> importStart;
    std::function<void()> importCancel;
    std::function<QCoro::Task<UploadSession>()> uploadStart;
    // (media with an embedding, all media); may throw.
    std::function<SearchReadiness()> readiness;
  };

  BackgroundIndexRunner(Jobs jobs, bool keepOnBattery, const Clock& clock, ChunkTimerSource timers = realChunkTimers());

  QCoro::Task<BgChunkResult> run();
  // Ends the chunk early; safe to call more than once.
  void expire();
  bool isExpired() const { return _expired; }

 signals:
  void _woken();

 private:
  QCoro::Task<void> _uploadLoop();
  qint64 _readyCount();
  void _emitProgress(const QString& phase);
  void _wakeUploadLoop();

  Jobs _jobs;
  bool _keepOnBattery;
  const Clock& _clock;
  ChunkTimerSource _timers;
  bool _expired = false;
  bool _importDone = false;
  bool _waiting = false;
  std::function<void()> _currentCancel;
  qint64 _importedEvents = 0;
  qint64 _uploadPasses = 0;
  qint64 _uploadEvents = 0;
  std::optional<QString> _lastUploadEvent;
};

// One chunk as the headless entry runs it, between the upload relay's turns: before it, the
// relay's answers are taken back and its queue is cleared; after it, work still pending is
// handed to the relay again, and `log` hears "[bg-index] relay re-armed: <n> batch(es)" when
// the relay took some. Where the relay's gate is closed (on this platform) those turns do
// nothing and the chunk's result is the runner's own.
QCoro::Task<BgChunkResult> runChunkWithRelay(BackgroundIndexRunner& runner, UploadRelayService& relay,
                                             std::function<void(const QString&)> log);

}  // namespace zentu
