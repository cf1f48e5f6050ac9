#include "app/services/library/ordered_library_writes.h"

#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/log.h"

#include <qcoro/qcorotask.h>

namespace zentu {

OrderedLibraryWrites::OrderedLibraryWrites(DatabaseService& store)
    : _line(std::make_shared<Line>(Line{.path = store.path(), .inMemory = store.path().isEmpty() ? &store : nullptr})) {}

OrderedLibraryWrites::OrderedLibraryWrites(const OrderedLibraryWrites& sameLine) : _line(sameLine._line) {}

OrderedLibraryWrites::~OrderedLibraryWrites() { *_answered = false; }

bool OrderedLibraryWrites::pending() const { return _line->running; }

void OrderedLibraryWrites::write(Write write, Then then) {
  _line->waiting.push_back(Entry{.write = std::move(write), .then = std::move(then), .answered = _answered});
  if (!_line->running) _run(_line);
}

void OrderedLibraryWrites::afterWrites(std::function<void()> then) {
  write({}, [then = std::move(then)](std::exception_ptr) { then(); });
}

void OrderedLibraryWrites::_run(std::shared_ptr<Line> line) {
  line->running = true;
  // Another connection may hold the write lock for seconds: the writes wait on a worker, and go
  // before the library's bulk work there, since the user sees their effect.
  [](std::shared_ptr<Line> line) -> QCoro::Task<void> {
    while (!line->waiting.empty()) {
      Entry next = std::move(line->waiting.front());
      line->waiting.pop_front();
      std::exception_ptr refusal;
      const OffThreadLibrary how{.access = DatabaseService::Access::readWrite, .priority = kPromptWorkPriority};
      try {
        if (!next.write) {
          // Only an answer: nothing to open the library for.
        } else if (line->inMemory != nullptr) {
          co_await useLibraryOffThread(*line->inMemory, std::move(next.write), how);
        } else {
          co_await useLibraryFileOffThread(line->path, std::move(next.write), how);
        }
      } catch (...) {
        refusal = std::current_exception();
      }
      if (*next.answered && next.then) {
        try {
          next.then(refusal);
        } catch (const std::exception& error) {
          logError(QStringLiteral("library"), QStringLiteral("a write's answer failed: ") + QString::fromUtf8(error.what()));
        }
      }
    }
    line->running = false;
  }(std::move(line));
}

}  // namespace zentu
