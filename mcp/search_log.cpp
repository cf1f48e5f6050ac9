// SPDX-License-Identifier: GPL-3.0-or-later
#include "mcp/search_log.h"

#include "app/services/library/database_service.h"
#include "app/utils/timer_source.h"
#include "mcp/library_access.h"

#include <QtGlobal>

namespace zentu::mcp {

// Records assistant searches without waiting for a busy library. The record method tries to write
// at once; on a DatabaseException the entry joins a bounded list, and a single-shot timer tries
// again until the write succeeds or the tries run out.
SearchLog::SearchLog(TimerSource& timers) : _timers(timers) {}

SearchLog::~SearchLog() = default;

bool SearchLog::write(Entry& entry) {
  // Counts the immediate try too: with kMaxTries at 5, an entry gets that one and up to four more,
  // 2000 ms apart.
  ++entry.tries;
  DatabaseService& store = entry.library->database();
  try {
    store.runWithoutBusyWait([&] {
      store.recordLocalAssistantSearch(QStringLiteral("search_photos"), entry.query, entry.fileHashes,
                                       entry.resultCount);
    });
    return true;
  } catch (const DatabaseException&) {
    return false;
  }
}

void SearchLog::record(std::shared_ptr<OpenLibrary> library, QString query, std::vector<QString> fileHashes,
                       qint64 resultCount) {
  Entry entry{std::move(library), std::move(query), std::move(fileHashes), resultCount, 0, nullptr};
  if (write(entry)) return;
  if (_waiting.size() >= kMaxWaiting) {
    qWarning("An assistant's search was left out of the Assistant log: the library stayed busy.");
    return;
  }
  _waiting.push_back(std::move(entry));
  retryLater(std::prev(_waiting.end()));
}

void SearchLog::retryLater(std::list<Entry>::iterator entry) {
  // The callback can hold the iterator because a std::list keeps it valid while other entries come
  // and go.
  entry->retry = _timers.startSingleShot(kRetryDelayMs, [this, entry] {
    if (write(*entry)) {
      _waiting.erase(entry);
    } else if (entry->tries >= kMaxTries) {
      qWarning("An assistant's search was left out of the Assistant log after %d tries: the library stayed busy.",
               kMaxTries);
      _waiting.erase(entry);
    } else {
      retryLater(entry);
    }
  });
}

}  // namespace zentu::mcp
