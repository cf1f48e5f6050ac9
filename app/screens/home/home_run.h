// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The course of a run started from Home (a scan, an upload): its session is started, its
// cancel action is kept while it runs, and its events are handed to the page one by one. The
// page may go at any await: from then on nothing of it is touched, and a session that arrives
// after it went is cancelled, as nobody wants it any more.

#include <QPointer>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace zentu::home {

// `start` is called once, at once; it returns a QCoro::Task of a session with `events` (an
// async generator) and `cancel` (may be empty). `cancelSlot` belongs to the page: it holds the
// session's cancel action from the start until the events end or fail, so that the page can stop
// the run, and it is written only while `page` lives. `onEvent` takes each event;
// `onStartFailed` and `onEventsFailed` take what the start or the event sequence (or `onEvent`)
// threw, the latter after `cancelSlot` was emptied. None of the callbacks runs once the page went.
template <typename Page, typename Starter, typename OnEvent, typename OnStartFailed, typename OnEventsFailed>
QCoro::Task<void> followRun(QPointer<Page> page, Starter start, std::function<void()>& cancelSlot, OnEvent onEvent,
                            OnStartFailed onStartFailed, OnEventsFailed onEventsFailed) {
  using Session = typename std::invoke_result_t<Starter&>::value_type;
  std::optional<Session> session;
  try {
    Session started = co_await start();
    session.emplace(std::move(started));
  } catch (...) {
    if (!page) co_return;
    onStartFailed(std::current_exception());
    co_return;
  }
  if (!page) {
    if (session->cancel) session->cancel();
    co_return;
  }
  cancelSlot = session->cancel;

  try {
    auto it = co_await session->events.begin();
    while (it != session->events.end()) {
      if (!page) co_return;
      onEvent(*it);
      co_await ++it;
    }
  } catch (...) {
    if (!page) co_return;
    cancelSlot = nullptr;
    onEventsFailed(std::current_exception());
    co_return;
  }
  if (!page) co_return;
  cancelSlot = nullptr;
}

}  // namespace zentu::home
