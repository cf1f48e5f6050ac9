#include "app/screens/home/result_rows.h"

#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/log.h"
#include "app/utils/release_on_worker.h"

#include <qcoro/qcorotask.h>

#include <QPointer>

#include <algorithm>

namespace zentu {

ResultRows::ResultRows(DatabaseService& database, QObject* parent) : QObject(parent), _database(database) {}

void ResultRows::ask(ResultRowsQuestion question) {
  if (question == _asked) return;
  ++_generation;
  _asked = std::move(question);
  releaseOnWorker(std::exchange(_rows, {}));
  // Room for every row at once: a vector grown as the pages land would move all the rows read so
  // far at each growth, on the UI thread.
  _rows.reserve(_asked.results.size());
  _readUpTo = 0;
  emit changed();
  _readNextPage();
}

QList<qint64> ResultRows::ids() const {
  QList<qint64> ids;
  ids.reserve(static_cast<qsizetype>(_rows.size() + (_asked.results.size() - _readUpTo)));
  for (const RankedResult& row : _rows) ids << *row.item.id;
  for (size_t i = _readUpTo; i < _asked.results.size(); ++i) ids << _asked.results[i].mediaId;
  return ids;
}

// A look through the rows read, at a click or an arrow key: a few milliseconds at a million rows,
// where an index kept beside them would cost more on the UI thread as each page lands.
std::vector<RankedResult>::const_iterator ResultRows::_find(qint64 mediaId) const {
  return std::find_if(_rows.begin(), _rows.end(), [mediaId](const RankedResult& row) { return row.item.id == mediaId; });
}

std::optional<MediaItem> ResultRows::row(qint64 mediaId) const {
  const auto at = _find(mediaId);
  if (at == _rows.end()) return std::nullopt;
  return at->item;
}

void ResultRows::replace(const MediaItem& item) {
  if (!item.id) return;
  const auto at = _find(*item.id);
  if (at == _rows.end()) return;
  const auto position = at - _rows.begin();
  _rows[static_cast<size_t>(position)].item = item;
  emit rowReplaced(static_cast<int>(position));
}

// One page at a time, the next asked once the last has landed: a new question never waits behind
// more than one page of the old one. Someone looks at the grid: the pages go before the library's
// bulk work on the workers.
void ResultRows::_readNextPage() {
  if (!reading()) return;
  const size_t from = _readUpTo;
  const size_t count = std::min(from == 0 ? kFirstPage : kPage, _asked.results.size() - from);
  std::vector<SearchResult> page(_asked.results.begin() + static_cast<std::ptrdiff_t>(from),
                                 _asked.results.begin() + static_cast<std::ptrdiff_t>(from + count));
  [](QPointer<ResultRows> self, std::vector<SearchResult> page, size_t upTo, quint64 generation) -> QCoro::Task<void> {
    std::vector<RankedResult> read;
    try {
      std::vector<RankedResult> answer = co_await useLibraryOffThread(
          self->_database, [page = std::move(page)](DatabaseService& store) { return rankResults(store, page); },
          OffThreadLibrary{.priority = kPromptWorkPriority});
      read = std::move(answer);
    } catch (const std::exception& error) {
      logError(QStringLiteral("home"), QStringLiteral("the results' rows could not be read: ") + QString::fromUtf8(error.what()));
    }
    // The rows of a question no longer asked (new results, the other part of the library) never show.
    if (!self || self->_generation != generation) co_return;
    self->_readUpTo = upTo;
    for (RankedResult& row : read) {
      if (const auto badge = self->_asked.badges.find(*row.item.id); badge != self->_asked.badges.end()) {
        row.badge = badge->second;
      }
      self->_rows.push_back(std::move(row));
    }
    emit self->changed();
    self->_readNextPage();
  }(this, std::move(page), from + count, _generation);
}

}  // namespace zentu
