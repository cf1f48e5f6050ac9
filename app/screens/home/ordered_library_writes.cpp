/*
 * Runs library writes on a worker, each finished before the next begins. write() queues a change
 * and, when no run is active, starts a coroutine that drains the queue. The queue and its flags
 * sit in an object shared with that coroutine, so the run can go on after its owner is destroyed.
 */
#include "app/screens/home/ordered_library_writes.h"

#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/log.h"

#include <qcoro/qcorotask.h>

namespace zentu {

OrderedLibraryWrites::OrderedLibraryWrites(DatabaseService& store)
    : _line(std::make_shared<Line>(Line{.path = store.path(), .inMemory = store.path().isEmpty() ? &store : nullptr})) {}

OrderedLibraryWrites::~OrderedLibraryWrites() { _line->answered = false; }

bool OrderedLibraryWrites::pending() const { return _line->running; }

void OrderedLibraryWrites::write(Write write, Then then) {
  _line->waiting.emplace_back(std::move(write), std::move(then));
  if (_line->running) return;
  _line->running = true;
  // Another connection may hold the write lock for seconds: the writes wait on a worker, and go
  // before the library's bulk work there, since the user sees their effect.
  [](std::shared_ptr<Line> line) -> QCoro::Task<void> {
    // Tested anew after each await, so a write asked meanwhile, even from an answer, joins this
    // run.
    while (!line->waiting.empty()) {
      auto [next, answer] = std::move(line->waiting.front());
      line->waiting.pop_front();
      std::exception_ptr refusal;
      const OffThreadLibrary how{.access = DatabaseService::Access::readWrite, .priority = kPromptWorkPriority};
      try {
        if (line->inMemory != nullptr) {
          co_await useLibraryOffThread(*line->inMemory, std::move(next), how);
        } else {
          co_await useLibraryFileOffThread(line->path, std::move(next), how);
        }
      } catch (...) {
        // A refused write is only handed to its answer; the next ones still run.
        refusal = std::current_exception();
      }
      // Read after the await, during which the owner may have gone.
      if (line->answered && answer) {
        try {
          answer(refusal);
        } catch (const std::exception& error) {
          logError(QStringLiteral("home"), QStringLiteral("a write's answer failed: ") + QString::fromUtf8(error.what()));
        }
      }
    }
    line->running = false;
  }(_line);
}

}  // namespace zentu
