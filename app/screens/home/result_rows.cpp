// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/result_rows.h"

#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/log.h"
#include "app/utils/one_shot_worker.h"
#include "app/utils/release_on_worker.h"

#include <qcoro/qcorotask.h>

#include <QPointer>

#include <algorithm>

namespace zentu {

namespace {

const std::vector<SearchResult>& noResults() {
  static const std::vector<SearchResult> none;
  return none;
}

SharedResults narrowedList(const DisplayedResults& displayed) {
  if (!displayed.narrows() && displayed.base) return displayed.base;
  return shareResults(displayed.narrowed());
}

}  // namespace

ResultRows::ResultRows(DatabaseService& database, QObject* parent) : QObject(parent), _database(database) {}

const std::vector<SearchResult>& ResultRows::results() const { return _results ? *_results : noResults(); }

void ResultRows::ask(ResultRowsQuestion question) {
  if (question == _asked) return;
  ++_asks;
  const bool samePlace = question.part == _asked.part && question.badges == _asked.badges;
  // The last question's results may be the last hold on a million of them.
  releaseOnWorker(std::exchange(_asked, std::move(question)));
  const DisplayedResults& displayed = _asked.results;
  const size_t count = displayed.base ? displayed.base->size() : 0;
  if (count <= kComparedAtOnce) {
    SharedResults list = narrowedList(displayed);
    if (samePlace && _results && *list == *_results) return;
    _show(std::move(list));
    return;
  }
  // Rows of another part of the library or another badge never stay; nor those of another number
  // of results.
  const bool surelyOther = !samePlace || !_results || (!displayed.narrows() && count != _results->size());
  if (surelyOther && !displayed.narrows()) {
    _show(displayed.base);
    return;
  }
  if (surelyOther) _show(nullptr);
  _narrowOnWorker(surelyOther ? nullptr : _results);
}

void ResultRows::_narrowOnWorker(SharedResults shown) {
  // Moved, never copied, out of the worker's future: its copy there would be freed on the UI thread.
  struct Answer {
    SharedResults list;
    bool same = false;
    Answer() = default;
    Answer(Answer&&) = default;
    Answer& operator=(Answer&&) = default;
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
  };
  [](QPointer<ResultRows> self, DisplayedResults displayed, SharedResults shown, quint64 ask) -> QCoro::Task<void> {
    Answer answer = co_await runOnWorker(
        [displayed = std::move(displayed), shown = std::move(shown)]() mutable {
          Answer worked;
          worked.list = narrowedList(displayed);
          worked.same = shown && *shown == *worked.list;
          // The worker lets go of what the UI thread no longer holds.
          displayed = {};
          shown.reset();
          return worked;
        },
        workerPool(), kPromptWorkPriority);
    // An answer for a question asked before the last never shows; nor one of the results shown.
    if (!self || self->_asks != ask || answer.same) {
      releaseOnWorker(std::move(answer.list));
      co_return;
    }
    self->_show(std::move(answer.list));
  }(this, _asked.results, std::move(shown), _asks);
}

void ResultRows::_show(SharedResults results) {
  ++_generation;
  releaseOnWorker(std::make_pair(std::exchange(_rows, {}), std::exchange(_results, std::move(results))));
  _videoRows = 0;
  _counts.reset();
  _readUpTo = 0;
  _wanted = kFirstPage;
  // A page of the last question still on its way is dropped when it lands.
  _pageInFlight = false;
  if (_results && _results->size() > kFirstPage) _countOnWorker();
  // Asked for before the change is told: no one is ever told of results with no row read and
  // none coming, which a page shows as neither tiles nor placeholders.
  _readNextPage();
  emit changed();
}

void ResultRows::readMore() {
  _wanted = std::max(_wanted, _readUpTo + kPage);
  _readNextPage();
}

void ResultRows::_countOnWorker() {
  std::vector<qint64> ids;
  ids.reserve(_results->size());
  for (const SearchResult& result : *_results) ids.push_back(result.mediaId);
  [](QPointer<ResultRows> self, std::vector<qint64> ids, quint64 generation) -> QCoro::Task<void> {
    std::optional<MediaCounts> counted;
    try {
      MediaCounts answer = co_await useLibraryOffThread(
          self->_database, [ids = std::move(ids)](DatabaseService& store) { return store.countMediaAmong(ids); },
          OffThreadLibrary{.priority = kPromptWorkPriority});
      counted = answer;
    } catch (const std::exception& error) {
      logError(QStringLiteral("home"), QStringLiteral("the results could not be counted: ") + QString::fromUtf8(error.what()));
    }
    if (!self || self->_generation != generation || !counted || self->_counts) co_return;
    self->_counts = counted;
    emit self->changed();
  }(this, std::move(ids), _generation);
}

QList<qint64> ResultRows::ids() const {
  const std::vector<SearchResult>& all = results();
  QList<qint64> ids;
  ids.reserve(static_cast<qsizetype>(_rows.size() + (all.size() - _readUpTo)));
  for (const RankedResult& row : _rows) ids << *row.item.id;
  for (size_t i = _readUpTo; i < all.size(); ++i) ids << all[i].mediaId;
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

std::optional<QString> ResultRows::otherDevices(qint64 mediaId) const {
  const auto at = _find(mediaId);
  return at == _rows.end() ? std::nullopt : at->badge;
}

void ResultRows::replace(const MediaItem& item) {
  if (!item.id) return;
  const auto at = _find(*item.id);
  if (at == _rows.end()) return;
  const auto position = at - _rows.begin();
  RankedResult& shown = _rows[static_cast<size_t>(position)];
  if (shown.isVideo()) --_videoRows;
  shown.item = item;
  if (shown.isVideo()) ++_videoRows;
  if (!hasUnread()) _counts = MediaCounts{static_cast<qint64>(_rows.size()), _videoRows};
  emit rowReplaced(static_cast<int>(position));
}

// One page at a time, the next asked once the last has landed: a new question never waits behind
// more than one page of the old one. Someone looks at the grid: the pages go before the library's
// bulk work on the workers.
void ResultRows::_readNextPage() {
  if (_pageInFlight || !hasUnread() || _readUpTo >= _wanted) return;
  const size_t from = _readUpTo;
  const size_t count = std::min(from == 0 ? kFirstPage : kPage, _results->size() - from);
  std::vector<SearchResult> page(_results->begin() + static_cast<std::ptrdiff_t>(from),
                                 _results->begin() + static_cast<std::ptrdiff_t>(from + count));
  _pageInFlight = true;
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
    self->_pageInFlight = false;
    self->_readUpTo = upTo;
    for (RankedResult& row : read) {
      if (const auto badge = self->_asked.badges.find(*row.item.id); badge != self->_asked.badges.end()) {
        row.badge = badge->second;
      }
      if (row.isVideo()) ++self->_videoRows;
      self->_rows.push_back(std::move(row));
    }
    if (!self->hasUnread()) self->_counts = MediaCounts{static_cast<qint64>(self->_rows.size()), self->_videoRows};
    emit self->changed();
    self->_readNextPage();
  }(this, std::move(page), from + count, _generation);
}

}  // namespace zentu
