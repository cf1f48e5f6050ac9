// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Follows an event stream (a QCoro::AsyncGenerator) on the event loop for as long as the
// subscription is held, handing each event, the stream's failure or its end to callbacks.
//
// Dropping the subscription drops the stream at once, also while the stream is waiting for its
// next event, and no callback runs after that. For a stream whose producer stops when it is
// dropped (a model download closes its connection), that is how it is cancelled; only streams
// that tolerate being destroyed while they wait may be followed this way.
//
// A callback may drop the very subscription that called it: the stream then goes as soon as the
// callback returns. A callback that throws is logged; the stream goes on.

#include "app/utils/log.h"

#include <qcoro/qcoroasyncgenerator.h>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace zentu {

template <typename T>
class StreamSubscription {
 public:
  using OnEvent = std::function<void(const T&)>;
  using OnError = std::function<void(std::exception_ptr)>;
  using OnEnd = std::function<void()>;

  // Starts following at once: events the stream has ready are handed over before this returns.
  StreamSubscription(QCoro::AsyncGenerator<T> stream, OnEvent onEvent, OnError onError = {}, OnEnd onEnd = {})
      : _control(std::make_shared<Control>()) {
    _control->onEvent = std::move(onEvent);
    _control->onError = std::move(onError);
    _control->onEnd = std::move(onEnd);
    _follow(std::move(stream), _control);
  }

  ~StreamSubscription() {
    _control->dropped = true;
    // Inside a callback the follower ends itself once the callback returns; otherwise it waits
    // (for the stream, or at its own end) and goes with its stream here.
    if (!_control->inCallback) _control->frame.destroy();
  }

  StreamSubscription(const StreamSubscription&) = delete;
  StreamSubscription& operator=(const StreamSubscription&) = delete;

  // The stream ended or failed (its callback has run).
  bool finished() const { return _control->finished; }

 private:
  struct Control {
    OnEvent onEvent;
    OnError onError;
    OnEnd onEnd;
    std::coroutine_handle<> frame;
    bool inCallback = false;
    bool dropped = false;
    bool finished = false;

    // Runs one callback; false when the subscription was dropped meanwhile.
    template <typename F>
    bool call(F&& callback) {
      inCallback = true;
      try {
        callback();
      } catch (const std::exception& e) {
        logError(QStringLiteral("stream"), QStringLiteral("a stream callback failed: ") + QString::fromUtf8(e.what()));
      } catch (...) {
        logError(QStringLiteral("stream"), QStringLiteral("a stream callback failed"));
      }
      inCallback = false;
      return !dropped;
    }
  };

  // The follower's coroutine: starts at once; at its end it stays until the subscription drops
  // it, unless the subscription was dropped already, in which case it frees itself.
  struct Follower {
    struct promise_type {
      std::shared_ptr<Control> control;

      promise_type(QCoro::AsyncGenerator<T>&, const std::shared_ptr<Control>& owner) : control(owner) {}

      Follower get_return_object() {
        control->frame = std::coroutine_handle<promise_type>::from_promise(*this);
        return {};
      }
      std::suspend_never initial_suspend() noexcept { return {}; }
      auto final_suspend() noexcept {
        struct Final {
          bool freeSelf;
          bool await_ready() const noexcept { return freeSelf; }
          void await_suspend(std::coroutine_handle<>) const noexcept {}
          void await_resume() const noexcept {}
        };
        control->finished = true;
        return Final{control->dropped};
      }
      void return_void() noexcept {}
      // The body catches everything it can meet.
      void unhandled_exception() noexcept { std::terminate(); }
    };
  };

  static Follower _follow(QCoro::AsyncGenerator<T> stream, std::shared_ptr<Control> control) {
    std::exception_ptr failure;
    try {
      auto it = co_await stream.begin();
      while (it != stream.end()) {
        const bool kept = control->call([&] { control->onEvent(*it); });
        if (!kept) co_return;
        co_await ++it;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (control->onError) control->call([&] { control->onError(failure); });
    } else if (control->onEnd) {
      control->call([&] { control->onEnd(); });
    }
  }

  std::shared_ptr<Control> _control;
};

}  // namespace zentu
