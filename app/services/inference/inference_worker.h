// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The common frame of the on-device model workers. Each model runs on a thread of its own that
// owns every runtime object from load to release; the service object on the UI thread is its only
// client and talks to it through copied messages:
//
//   spawn    starts the thread (from a thread of the shared pool), which loads the model and
//            answers with its request queue (ready) or a load failure (the thread has then ended);
//   request  sends one request with a fresh reply port; the worker serves requests one at a time
//            in the order sent, and a failed request costs only that request;
//   dispose  asks the worker to release everything and waits for its acknowledgement at most the
//            limit (5 s), then kills it: the worker takes no further message, the inference it is
//            running stops (see WorkerKillSwitch) and its thread ends.
//
// The model work itself sits behind WorkerBackend, so that the protocol can be driven by a
// scripted backend in tests and by ONNX Runtime in the product.

#include "app/services/inference/worker_kill_switch.h"
#include "app/utils/timer_source.h"
#include "app/utils/worker_outcome.h"
#include "app/services/inference/worker_ports.h"

#include <qcoro/qcorotask.h>

#include <array>
#include <cstdio>
#include <mutex>
#include <optional>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace zentu {

enum class WorkerKind { FaceDetection, FaceEmbedding, TextEncoder, Whisper };

// How many workers of each kind have started and not been disposed. Owned by the composition root
// and read by the teardown breadcrumb's probes; touched on the UI thread only.
class LiveWorkerCounts {
 public:
  int live(WorkerKind kind) const { return _counts[index(kind)]; }
  void started(WorkerKind kind) { ++_counts[index(kind)]; }
  void ended(WorkerKind kind) { --_counts[index(kind)]; }

  static const char* probeName(WorkerKind kind) {
    switch (kind) {
      case WorkerKind::FaceDetection: return "face_detect_live";
      case WorkerKind::FaceEmbedding: return "face_embed_live";
      case WorkerKind::TextEncoder: return "text_encoder_live";
      case WorkerKind::Whisper: return "whisper_live";
    }
    return "";
  }

 private:
  static size_t index(WorkerKind kind) { return static_cast<size_t>(kind); }
  std::array<int, 4> _counts{};
};

// The handshake limit of every worker's shutdown.
inline constexpr qint64 kWorkerShutdownLimitMs = 5'000;

// A duration as hours:minutes:seconds with six decimals, as the time-out line writes it
// ("0:00:05.000000" for 5 s).
inline std::string formatWorkerDuration(qint64 ms) {
  const qint64 micros = ms * 1000;
  const qint64 hours = micros / 3'600'000'000;
  const qint64 minutes = micros / 60'000'000 % 60;
  const qint64 seconds = micros / 1'000'000 % 60;
  const qint64 fraction = micros % 1'000'000;
  char text[64];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%06lld", static_cast<long long>(hours),
                static_cast<long long>(minutes), static_cast<long long>(seconds), static_cast<long long>(fraction));
  return text;
}

// The text a worker reports for a failure: the exception's own text.
inline std::string describeWorkerError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// The model side of a worker; made, used and destroyed on the worker's thread only.
template <typename Request, typename Answer>
class WorkerBackend {
 public:
  virtual ~WorkerBackend() = default;
  // Sets the model up. Its exception's text becomes the load failure.
  virtual void load() = 0;
  // Serves one request. Its exception's text becomes the failure of that request only.
  virtual Answer serve(Request& request) = 0;
  // Releases everything on shutdown; gives the text of the acknowledgement (empty for most
  // workers). A throw is swallowed: the acknowledgement is still sent.
  virtual std::string release() = 0;

  // Pulled when the client kills the worker; the frame hands it over before load(). Backends give
  // it to their sessions and watch it in their own waits, so that a killed request stops.
  void useKillSwitch(std::shared_ptr<WorkerKillSwitch> killSwitch) { _killSwitch = std::move(killSwitch); }
  const std::shared_ptr<WorkerKillSwitch>& killSwitch() const { return _killSwitch; }

 private:
  std::shared_ptr<WorkerKillSwitch> _killSwitch;
};

// Where the frame's clients take their shared collaborators from.
struct WorkerEnvironment {
  LiveWorkerCounts* liveCounts = nullptr;
  TimerSource* timers = nullptr;
  // Writes one line to standard error (the time-out line); tests catch it.
  std::function<void(const std::string&)> writeErrorLine = [](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  };
};

// How a dispose ended.
struct WorkerDisposeOutcome {
  enum class Kind {
    AlreadyDisposed,  // a dispose had run or was running; nothing was done
    Acknowledged,     // the worker released everything and said so
    TimedOut,         // no acknowledgement within the limit; the worker was killed anyway
  };
  Kind kind = Kind::AlreadyDisposed;
  std::string ackText;  // the acknowledgement's text, when acknowledged
};

// How a spawn waits for the worker's first answer. Most workers wait without a limit; a worker
// whose load may hang (the speech model) is given one, after which it is abandoned.
struct WorkerSpawnOptions {
  std::optional<qint64> readyLimitMs;
  std::string endedBeforeReadyMessage = "the worker ended before it was ready";
  std::string notReadyInTimeMessage = "the worker did not become ready in time";
};

// Traits: Request, Answer, LoadException, InferenceException (each constructible from the
// message), `static constexpr WorkerKind kind` and `static constexpr std::string_view serviceName`.
template <typename Traits>
class InferenceWorker {
 public:
  using Request = typename Traits::Request;
  using Answer = typename Traits::Answer;
  using Backend = WorkerBackend<Request, Answer>;
  // Called on the worker thread: the start message (model paths, kind) travels in its captures,
  // which are copied into the thread.
  using BackendFactory = std::function<std::unique_ptr<Backend>()>;

  InferenceWorker(const InferenceWorker&) = delete;
  InferenceWorker& operator=(const InferenceWorker&) = delete;
  ~InferenceWorker() = default;

  // Starts a worker and waits for its first answer, without a time limit unless the options give
  // one. Throws the service's load exception with the worker's message; the live count then stays
  // as it was. A worker still loading at the limit is abandoned: it ends as soon as its load
  // returns, without serving anything.
  static QCoro::Task<std::unique_ptr<InferenceWorker>> spawn(BackendFactory factory, WorkerEnvironment environment,
                                                             WorkerSpawnOptions options = {}) {
    ReplyPort<FirstReply> ready;
    auto start = std::make_shared<StartState>();
    auto killSwitch = std::make_shared<WorkerKillSwitch>();
    try {
      // Started from a thread of the shared pool, not the caller's: making a thread can wait in
      // the kernel for tens of milliseconds on a busy machine, and the caller is the UI thread.
      co_await runOnWorkerRethrowing(
          [factory = std::move(factory), port = ready.sendPort(), start, killSwitch]() mutable {
            std::thread(&InferenceWorker::workerMain, std::move(factory), std::move(port), start, killSwitch).detach();
          },
          kPromptWorkPriority);
    } catch (const std::exception& e) {
      throw typename Traits::LoadException(e.what());
    }
    PortReceipt<FirstReply> receipt;
    if (options.readyLimitMs) {
      PortReceipt<FirstReply> limited = co_await ready.next(*environment.timers, *options.readyLimitMs);
      receipt = std::move(limited);
    } else {
      PortReceipt<FirstReply> unlimited = co_await ready.next();
      receipt = std::move(unlimited);
    }
    ready.close();
    if (receipt.timedOut) {
      std::lock_guard lock(start->mutex);
      start->abandoned = true;
      // The worker may have become ready just now; its answer went into the closed port.
      if (start->queue) start->queue->stop();
      killSwitch->pull();
      throw typename Traits::LoadException(options.notReadyInTimeMessage);
    }
    if (!receipt.message) throw typename Traits::LoadException(options.endedBeforeReadyMessage);
    if (auto* failure = std::get_if<LoadFailure>(&*receipt.message)) {
      // The worker has ended on its own right after reporting; there is nothing left to kill.
      throw typename Traits::LoadException(failure->message);
    }
    auto queue = std::get<std::shared_ptr<Queue>>(std::move(*receipt.message));
    environment.liveCounts->started(Traits::kind);
    co_return std::unique_ptr<InferenceWorker>(
        new InferenceWorker(std::move(queue), std::move(killSwitch), std::move(environment)));
  }

  // Sends one request and waits, without a time limit, for its answer. Throws the service's
  // inference exception with the worker's message when the request failed, and also when the
  // worker is disposed or ended before it answered (rather than waiting for ever).
  QCoro::Task<Answer> request(Request request) {
    if (_disposed) throw typename Traits::InferenceException("the worker has been disposed");
    ReplyPort<Reply> port;
    _queue->send(Message{RequestMessage{std::move(request), port.sendPort()}});
    PortReceipt<Reply> receipt = co_await port.next();
    port.close();
    if (!receipt.message) throw typename Traits::InferenceException("the worker ended before it answered");
    if (auto* failure = std::get_if<InferenceFailure>(&*receipt.message)) {
      throw typename Traits::InferenceException(failure->message);
    }
    co_return std::get<Answer>(std::move(*receipt.message));
  }

  // Shuts the worker down with the handshake, at most `limitMs` of the timers' time, then kills
  // it and lowers the live count. Only the first call does anything.
  QCoro::Task<WorkerDisposeOutcome> dispose(qint64 limitMs = kWorkerShutdownLimitMs) {
    WorkerDisposeOutcome outcome;
    if (_disposed) co_return outcome;
    _disposed = true;
    ReplyPort<ShutdownAck> port;
    _queue->send(Message{ShutdownRequest{port.sendPort()}});
    PortReceipt<ShutdownAck> receipt = co_await port.next(*_environment.timers, limitMs);
    if (receipt.message) {
      outcome.kind = WorkerDisposeOutcome::Kind::Acknowledged;
      outcome.ackText = std::move(receipt.message->text);
    } else {
      outcome.kind = WorkerDisposeOutcome::Kind::TimedOut;
      _environment.writeErrorLine(std::string(Traits::serviceName) + " dispose timed out after " +
                                  formatWorkerDuration(limitMs) +
                                  "; proceeding anyway. ORT cleanup may be incomplete.");
    }
    port.close();
    kill();
    _environment.liveCounts->ended(Traits::kind);
    co_return outcome;
  }

  // Ends a worker that is known to have ended already (or was killed): no handshake, no time-out
  // line; marks it disposed and lowers the live count. Only the first dispose does anything.
  void disposeWithoutHandshake() {
    if (_disposed) return;
    _disposed = true;
    kill();
    _environment.liveCounts->ended(Traits::kind);
  }

  // Kills the worker at once, without the handshake; the live count and the disposed flag stay
  // as they are (the leak probe disposes afterwards).
  void killForTest() { kill(); }

  bool isDisposed() const { return _disposed; }
  // Whether the worker takes no more requests: disposed, killed, or ended on its own. A request
  // that failed because of this says nothing about what it carried.
  bool hasEnded() const { return _disposed || _queue->stopped(); }

 private:
  struct LoadFailure {
    std::string message;
  };
  struct InferenceFailure {
    std::string message;
  };
  struct ShutdownAck {
    std::string text;
  };
  using Reply = std::variant<Answer, InferenceFailure>;
  struct RequestMessage {
    Request request;
    ReplySendPort<Reply> reply;
  };
  struct ShutdownRequest {
    ReplySendPort<ShutdownAck> reply;
  };
  using Message = std::variant<RequestMessage, ShutdownRequest>;
  using Queue = WorkerQueue<Message>;
  using FirstReply = std::variant<LoadFailure, std::shared_ptr<Queue>>;
  // Shared by a spawn and its worker until the worker is ready or abandoned.
  struct StartState {
    std::mutex mutex;
    bool abandoned = false;
    std::shared_ptr<Queue> queue;
  };

  InferenceWorker(std::shared_ptr<Queue> queue, std::shared_ptr<WorkerKillSwitch> killSwitch,
                  WorkerEnvironment environment)
      : _queue(std::move(queue)), _killSwitch(std::move(killSwitch)), _environment(std::move(environment)) {}

  // The worker takes no further message and stops the request it serves; its thread then ends.
  void kill() {
    _queue->stop();
    _killSwitch->pull();
  }

  static void workerMain(BackendFactory factory, ReplySendPort<FirstReply> firstReply,
                         std::shared_ptr<StartState> start, std::shared_ptr<WorkerKillSwitch> killSwitch) {
    std::unique_ptr<Backend> backend;
    try {
      backend = factory();
      backend->useKillSwitch(std::move(killSwitch));
      backend->load();
    } catch (...) {
      firstReply.send(FirstReply{LoadFailure{describeWorkerError(std::current_exception())}});
      return;
    }
    auto queue = std::make_shared<Queue>();
    {
      std::lock_guard lock(start->mutex);
      if (start->abandoned) return;
      start->queue = queue;
    }
    start.reset();
    firstReply.send(FirstReply{queue});
    firstReply = {};
    for (;;) {
      // None once killed: the worker stops before it takes another message. Its backend goes with
      // this frame, which releases whatever it still holds.
      std::optional<Message> message = queue->take();
      if (!message) return;
      if (auto* request = std::get_if<RequestMessage>(&*message)) {
        try {
          Answer answer = backend->serve(request->request);
          request->reply.send(Reply{std::in_place_index<0>, std::move(answer)});
        } catch (...) {
          // A request stopped by the kill did not fail on its own: its reply port goes unanswered,
          // so its sender hears that the worker ended, not what the stop made the backend throw.
          if (!backend->killSwitch() || !backend->killSwitch()->pulled()) {
            request->reply.send(Reply{InferenceFailure{describeWorkerError(std::current_exception())}});
          }
        }
        continue;
      }
      auto& shutdown = std::get<ShutdownRequest>(*message);
      std::string text;
      try {
        text = backend->release();
      } catch (...) {
        // The acknowledgement goes out all the same; what was not released goes with the backend.
      }
      backend.reset();
      // Requests sent after the shutdown are dropped, which fails them at their senders.
      queue->stop();
      shutdown.reply.send(ShutdownAck{std::move(text)});
      return;
    }
  }

  std::shared_ptr<Queue> _queue;
  std::shared_ptr<WorkerKillSwitch> _killSwitch;
  WorkerEnvironment _environment;
  bool _disposed = false;
};

}  // namespace zentu
