// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Decides when the captioning job runs: while the AI integration is switched on or the cloud
// mode is on, one run at a time; every event of a run goes to the application-wide caption
// broadcast. After a run that ended with an error it holds off for five minutes, or for the
// delay a rate-limited service asked for (five minutes to two hours), before it looks again.
//
// A run is never destroyed while it waits (for a thumbnail read, the service, a back-off): a
// stopped run is cancelled and winds down on its own, its events no longer broadcast, and it
// frees itself when it ends, also when the controller has gone meanwhile.

#include "app/services/inference/caption_service.h"
#include "app/utils/stream_subscription.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zentu {

class ApiService;
class Timer;
class TimerSource;

class CaptionController : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::seconds kDefaultLease{300};
  static constexpr std::chrono::seconds kLongestLease{7200};

  // `factory` makes the service of each run. Subscribes to the client's online changes for its
  // whole life: every return online refreshes. Starts nothing yet.
  CaptionController(ApiService& api, CaptionEventChannel& sink, std::function<bool()> cloudEnabled,
                    std::function<bool()> aiIntegrationEnabled, CaptionServiceFactory factory, TimerSource& timers,
                    QObject* parent = nullptr);
  ~CaptionController() override;

  // Brings the job in line with the two switches: starts a run when wanted and none runs, stops
  // the running one when no longer wanted. An armed hold-off does not keep a wanted job back.
  void refresh();
  bool isRunning() const { return _run != nullptr; }
  bool isLeaseArmed() const { return _lease != nullptr; }

 private:
  struct Run;

  void _start();
  void _stop();
  void _onRunDone();
  void _armRetryLease(std::optional<std::chrono::seconds> delay);

  CaptionEventChannel& _sink;
  std::function<bool()> _cloudEnabled;
  std::function<bool()> _aiIntegrationEnabled;
  CaptionServiceFactory _factory;
  TimerSource& _timers;
  std::shared_ptr<Run> _run;  // the run under way; a stopped run winds down on its own
  std::unique_ptr<Timer> _lease;
};

}  // namespace zentu
