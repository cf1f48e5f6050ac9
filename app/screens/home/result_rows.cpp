#include "app/screens/home/result_rows.h"

#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/log.h"

#include <qcoro/qcorotask.h>

#include <QPointer>

#include <algorithm>

namespace zentu {

ResultRows::ResultRows(DatabaseService& database, QObject* parent) : QObject(parent), _database(database) {}

void ResultRows::ask(ResultRowsQuestion question) {
  if (question == _asked) return;
  ++_generation;
  _asked = std::move(question);
  _rows.clear();
  _positions.clear();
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

std::optional<MediaItem> ResultRows::row(qint64 mediaId) const {
  const auto at = _positions.constFind(mediaId);
  if (at == _positions.cend()) return std::nullopt;
  return _rows[*at].item;
}

void ResultRows::replace(const MediaItem& item) {
  if (!item.id) return;
  const auto at = _positions.constFind(*item.id);
  if (at == _positions.cend()) return;
  _rows[*at].item = item;
  emit rowReplaced(static_cast<int>(*at));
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
      self->_positions.insert(*row.item.id, self->_rows.size());
      self->_rows.push_back(std::move(row));
    }
    emit self->changed();
    self->_readNextPage();
  }(this, std::move(page), from + count, _generation);
}

}  // namespace zentu
