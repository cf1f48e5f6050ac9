// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/inference/caption_controller.h"

#include "app/utils/api_exception.h"
#include "app/services/cloud/api_service.h"
#include "app/utils/timer_source.h"
#include "app/utils/failure_text.h"
#include "app/utils/log.h"

#include <algorithm>
#include <utility>

namespace zentu {
namespace {

const QString kCaptionControllerTag = QStringLiteral("caption-controller");

// The hold-off a rate-limited service asked for, within five minutes and two hours; none for
// any other failure.
std::optional<std::chrono::seconds> serverRetryAfter(const CaptionCompleted& completed) {
  try {
    std::rethrow_exception(completed.error);
  } catch (const ApiRateLimitException& limited) {
    if (const auto asked = limited.retryAfter()) {
      return std::clamp(*asked, CaptionController::kDefaultLease, CaptionController::kLongestLease);
    }
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace

CaptionController::CaptionController(ApiService& api, CaptionEventChannel& sink, std::function<bool()> cloudEnabled,
                                     std::function<bool()> aiIntegrationEnabled, CaptionServiceFactory factory,
                                     TimerSource& timers, QObject* parent)
    : QObject(parent),
      _sink(sink),
      _cloudEnabled(std::move(cloudEnabled)),
      _aiIntegrationEnabled(std::move(aiIntegrationEnabled)),
      _factory(std::move(factory)),
      _timers(timers) {
  connect(&api, &ApiService::onlineChanged, this, [this](bool online) {
    if (online) refresh();
  });
}

struct CaptionController::Run {
  std::unique_ptr<CaptionService> service;
  std::unique_ptr<StreamSubscription<CaptionEvent>> subscription;
  bool stopping = false;
  std::shared_ptr<Run> self;  // holds a stopped run until its stream ends
};

CaptionController::~CaptionController() {
  if (_run) _stop();
}

void CaptionController::refresh() {
  const bool wanted = _aiIntegrationEnabled() || _cloudEnabled();
  if (wanted && !isRunning()) {
    _start();
  } else if (!wanted && isRunning()) {
    _stop();
  }
}

void CaptionController::_start() {
  logInfo(kCaptionControllerTag, QStringLiteral("starting CaptionService"));
  _lease.reset();
  auto run = std::make_shared<Run>();
  run->service = _factory();
  _run = run;
  // The callbacks live in the run's subscription, which the run owns: the raw pointer is safe.
  Run* const raw = run.get();
  const auto ended = [this, raw] {
    if (raw->stopping) {
      raw->self.reset();  // the subscription goes once this callback returns
    } else {
      _onRunDone();
    }
  };
  raw->subscription = std::make_unique<StreamSubscription<CaptionEvent>>(
      raw->service->run(),
      [this, raw](const CaptionEvent& event) {
        if (raw->stopping) return;
        _sink.add(event);
        if (const auto* completed = std::get_if<CaptionCompleted>(&event)) {
          if (completed->error && !completed->cancelled) _armRetryLease(serverRetryAfter(*completed));
        }
      },
      [raw, ended](std::exception_ptr error) {
        if (!raw->stopping) logError(kCaptionControllerTag, QStringLiteral("run stream error: %1").arg(describeFailure(error)));
        ended();
      },
      ended);
  // A run with nothing to do ends inside the subscription's constructor: `run` keeps it whole
  // until the constructor has returned.
}

void CaptionController::_onRunDone() {
  logInfo(kCaptionControllerTag, QStringLiteral("CaptionService run() completed"));
  // The subscription is dropped from inside its own callback: it goes once the callback returns.
  _run.reset();
}

void CaptionController::_stop() {
  logInfo(kCaptionControllerTag, QStringLiteral("cancelling CaptionService"));
  _lease.reset();
  const std::shared_ptr<Run> run = std::exchange(_run, nullptr);
  run->stopping = true;
  run->service->cancel();
  // Nothing more of this run reaches the broadcast; it ends at its next step and frees itself.
  if (!run->subscription->finished()) run->self = run;
}

void CaptionController::_armRetryLease(std::optional<std::chrono::seconds> delay) {
  const std::chrono::seconds lease = delay.value_or(kDefaultLease);
  logInfo(kCaptionControllerTag, QStringLiteral("run terminated with error; retrying in %1s").arg(lease.count()));
  _lease = _timers.startSingleShot(std::chrono::duration_cast<std::chrono::milliseconds>(lease).count(), [this] {
    _lease.reset();
    refresh();
  });
}

}  // namespace zentu
