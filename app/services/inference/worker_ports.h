// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Message passing between the UI thread and an inference worker thread. Nothing is shared but the
// messages themselves, which are moved into the queue and belong to the receiver.
//
// ReplyPort: read on the UI thread (the application's thread) by a coroutine; its send ports may be copied into messages and
// used from any thread. When every send port of a reply port is gone without a message, the
// waiting coroutine learns that no answer can come instead of waiting forever (a worker that was
// killed or ended drops the requests it still held, and with them their send ports).
//
// WorkerQueue: read on the worker thread, blocking; written from the UI thread. Once the worker
// ended or was killed, what is sent to it is dropped.

#include "app/utils/timer_source.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zentu {

namespace detail {

template <typename T>
struct ReplyCore {
  std::mutex mutex;
  std::deque<T> messages;
  int senders = 0;
  bool closed = false;
  bool timedOut = false;
  std::coroutine_handle<> waiter;

  // A wait that runs to its time limit does not end early when the senders are gone: the limit
  // is then the whole answer.
  bool waitsForLimit = false;

  bool readyLocked() const {
    return !messages.empty() || (senders == 0 && !waitsForLimit) || closed || timedOut;
  }

  // Runs on the port's thread: resumes the waiting coroutine once there is something to see.
  static void resumeIfReady(const std::shared_ptr<ReplyCore>& core) {
    std::coroutine_handle<> toResume;
    {
      std::lock_guard lock(core->mutex);
      if (core->waiter && core->readyLocked()) toResume = std::exchange(core->waiter, {});
    }
    if (toResume) toResume.resume();
  }

  // Wake-ups run on the application's thread, where ports are read. The application object is
  // the context rather than an object of the port's own: a port may end inside the destruction of
  // a wake-up still queued at exit, where it must post nothing.
  static void postWake(const std::shared_ptr<ReplyCore>& core) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [core] { resumeIfReady(core); }, Qt::QueuedConnection);
  }
};

template <typename T>
struct ReplySender {
  std::shared_ptr<ReplyCore<T>> core;
  explicit ReplySender(std::shared_ptr<ReplyCore<T>> c) : core(std::move(c)) {
    std::lock_guard lock(core->mutex);
    ++core->senders;
  }
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender() {
    bool last = false;
    {
      std::lock_guard lock(core->mutex);
      last = --core->senders == 0 && core->messages.empty();
    }
    if (last) ReplyCore<T>::postWake(core);
  }
};

}  // namespace detail

// The sending side of a ReplyPort; cheap to copy, usable from any thread.
template <typename T>
class ReplySendPort {
 public:
  ReplySendPort() = default;

  // Queues the message for the port's reader; dropped when the port was closed.
  void send(T message) const {
    if (!_sender) return;
    const auto& core = _sender->core;
    {
      std::lock_guard lock(core->mutex);
      if (core->closed) return;
      core->messages.push_back(std::move(message));
    }
    detail::ReplyCore<T>::postWake(core);
  }

  bool isValid() const { return _sender != nullptr; }

 private:
  template <typename>
  friend class ReplyPort;
  explicit ReplySendPort(std::shared_ptr<detail::ReplySender<T>> sender) : _sender(std::move(sender)) {}
  std::shared_ptr<detail::ReplySender<T>> _sender;
};

// What a wait on a reply port ended with.
template <typename T>
struct PortReceipt {
  std::optional<T> message;
  bool timedOut = false;  // the time limit passed first
  // Neither: every send port went away without a message.
};

// A port that a coroutine on the UI thread (the application's thread) reads.
template <typename T>
class ReplyPort {
 public:
  ReplyPort() : _core(std::make_shared<detail::ReplyCore<T>>()) {}
  ReplyPort(const ReplyPort&) = delete;
  ReplyPort& operator=(const ReplyPort&) = delete;
  ~ReplyPort() { close(); }

  ReplySendPort<T> sendPort() const {
    return ReplySendPort<T>(std::make_shared<detail::ReplySender<T>>(_core));
  }

  // Later messages are dropped; what was queued is discarded.
  void close() {
    std::lock_guard lock(_core->mutex);
    _core->closed = true;
    _core->messages.clear();
  }

  class Awaiter {
   public:
    Awaiter(std::shared_ptr<detail::ReplyCore<T>> core, TimerSource* timers, qint64 limitMs)
        : _core(std::move(core)), _timers(timers), _limitMs(limitMs) {
      std::lock_guard lock(_core->mutex);
      _core->waitsForLimit = _timers != nullptr;
    }
    Awaiter(Awaiter&&) noexcept = default;
    Awaiter(const Awaiter&) = delete;
    Awaiter& operator=(const Awaiter&) = delete;
    ~Awaiter() {
      // A coroutine destroyed while it waits must never be resumed.
      if (_core) {
        std::lock_guard lock(_core->mutex);
        _core->waiter = {};
      }
    }

    bool await_ready() {
      std::lock_guard lock(_core->mutex);
      return _core->readyLocked();
    }
    void await_suspend(std::coroutine_handle<> waiting) {
      {
        std::lock_guard lock(_core->mutex);
        _core->waiter = waiting;
      }
      if (_timers) {
        std::weak_ptr<detail::ReplyCore<T>> weak = _core;
        _timer = _timers->startSingleShot(_limitMs, [weak] {
          const auto core = weak.lock();
          if (!core) return;
          {
            std::lock_guard lock(core->mutex);
            core->timedOut = true;
          }
          detail::ReplyCore<T>::resumeIfReady(core);
        });
      }
      // A message may have come between await_ready and the registration above.
      detail::ReplyCore<T>::postWake(_core);
    }
    PortReceipt<T> await_resume() {
      _timer.reset();
      PortReceipt<T> receipt;
      std::lock_guard lock(_core->mutex);
      _core->waiter = {};
      if (!_core->messages.empty()) {
        receipt.message.emplace(std::move(_core->messages.front()));
        _core->messages.pop_front();
      } else {
        receipt.timedOut = _core->timedOut;
      }
      _core->timedOut = false;
      _core->waitsForLimit = false;
      return receipt;
    }

   private:
    std::shared_ptr<detail::ReplyCore<T>> _core;
    TimerSource* _timers;
    qint64 _limitMs;
    std::unique_ptr<Timer> _timer;
  };

  // co_await: the next message, or none when no sender is left.
  Awaiter next() const { return Awaiter(_core, nullptr, 0); }
  // co_await: the next message, or timedOut after `limitMs` of the timers' time (also when no
  // sender is left: the limit bounds the wait, it is not cut short).
  Awaiter next(TimerSource& timers, qint64 limitMs) const { return Awaiter(_core, &timers, limitMs); }

 private:
  std::shared_ptr<detail::ReplyCore<T>> _core;
};

// The worker's own queue. take() blocks the worker thread.
template <typename T>
class WorkerQueue {
 public:
  // Dropped when the worker has ended or was killed.
  void send(T message) {
    std::lock_guard lock(_mutex);
    if (_stopped) return;
    _messages.push_back(std::move(message));
    _wake.notify_one();
  }

  // The next message in arrival order; none once the queue was stopped, even with messages left.
  std::optional<T> take() {
    std::unique_lock lock(_mutex);
    _wake.wait(lock, [this] { return _stopped || !_messages.empty(); });
    if (_stopped) return std::nullopt;
    T message = std::move(_messages.front());
    _messages.pop_front();
    return message;
  }

  // Stops the queue and drops what it still held. Messages are destroyed outside the lock: they
  // carry reply ports whose release wakes their readers.
  void stop() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(_mutex);
      _stopped = true;
      dropped.swap(_messages);
      _wake.notify_all();
    }
  }

  bool stopped() const {
    std::lock_guard lock(_mutex);
    return _stopped;
  }

 private:
  mutable std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<T> _messages;
  bool _stopped = false;
};

}  // namespace zentu
