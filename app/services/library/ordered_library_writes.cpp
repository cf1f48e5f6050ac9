// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/library/ordered_library_writes.h"

#include "app/services/library/database_service.h"
#include "app/services/library/writes_under_way.h"
#include "app/utils/clock.h"
#include "app/utils/log.h"
#include "app/utils/one_shot_worker.h"
#include "app/utils/worker_pool.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace zentu {

OrderedLibraryWrites::OrderedLibraryWrites(DatabaseService& store) : _line(std::make_shared<Line>()) {
  _line->path = store.path();
  _line->inMemory = store.path().isEmpty() ? &store : nullptr;
  _line->underWay = store.writesUnderWay();
}

OrderedLibraryWrites::OrderedLibraryWrites(const OrderedLibraryWrites& sameLine) : _line(sameLine._line) {}

OrderedLibraryWrites::~OrderedLibraryWrites() { _lifetime.end(); }

bool OrderedLibraryWrites::pending() const { return _line->unanswered > 0; }

void OrderedLibraryWrites::write(Write write, Then then) {
  Entry entry{.write = std::move(write), .then = std::move(then), .answered = _lifetime.watch()};
  ++_line->unanswered;
  if (_line->inMemory != nullptr) {
    std::exception_ptr refusal;
    try {
      if (entry.write) entry.write(*_line->inMemory);
    } catch (...) {
      refusal = std::current_exception();
    }
    _answer(*_line, entry, refusal);
    return;
  }
  {
    const std::lock_guard lock(_line->mutex);
    if (entry.write) _line->underWay->add();
    _line->waiting.push_back(std::move(entry));
    if (_line->draining) return;
    _line->draining = true;
  }
  // Another connection may hold the write lock for seconds: the writes wait on a worker, and go
  // before the library's bulk work there, since the user sees their effect.
  workerPool()->start([line = _line] { _drain(line); }, kPromptWorkPriority);
}

void OrderedLibraryWrites::afterWrites(std::function<void()> then) {
  write({}, [then = std::move(then)](std::exception_ptr) { then(); });
}

void OrderedLibraryWrites::_drain(const std::shared_ptr<Line>& line) {
  const SystemClock clock;
  std::unique_ptr<DatabaseService> store;
  for (;;) {
    Entry next;
    {
      const std::lock_guard lock(line->mutex);
      if (line->waiting.empty()) {
        line->draining = false;
        return;
      }
      next = std::move(line->waiting.front());
      line->waiting.pop_front();
    }
    std::exception_ptr refusal;
    if (next.write) {
      try {
        if (!store) store = DatabaseService::openExistingAtSync(line->path, clock, DatabaseService::Access::readWrite);
        next.write(*store);
      } catch (...) {
        refusal = std::current_exception();
      }
    }
    const bool wrote = static_cast<bool>(next.write);
    // Answers are queued to the UI thread in the order written. At the program's end there is
    // no one left to tell.
    if (QCoreApplication* application = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(
          application,
          [line, next = std::move(next), refusal] { _answer(*line, next, refusal); },
          Qt::QueuedConnection);
    }
    // Counted done once its answer is on its way: whoever waited for the writes then finds the
    // answers queued too.
    if (wrote) line->underWay->done();
  }
}

void OrderedLibraryWrites::_answer(Line& line, const Entry& entry, const std::exception_ptr& refusal) {
  --line.unanswered;
  if (!entry.answered || !entry.then) return;
  try {
    entry.then(refusal);
  } catch (const std::exception& error) {
    logError(QStringLiteral("library"), QStringLiteral("a write's answer failed: ") + QString::fromUtf8(error.what()));
  }
}

}  // namespace zentu
