// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/library_timeline_model.h"

#include "app/widgets/thumbnail_cache.h"
#include "app/screens/home/timeline_sections.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/log.h"

#include <QPointer>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace zentu {
namespace {

// Feeds a photo grid in two stages: an outline read gives the row count, the sections and some
// kept keys, and page reads then fill in the rows near the view. A new question or a reload asks
// for the outline; applying it asks for the wanted pages, which are stored and announced through
// dataChanged. The reads run on a worker with copies of what they need, and the model is touched
// again only after the await. There each read checks that the model still exists and that
// _generation is the one it began with, since a changed number means its rows may have moved.
const QString kTimelineTag = QStringLiteral("home");

// The key a following read goes on from, so it has to be that of the last row read. The times are
// tested for presence, not value: with no dateTaken, a fileCreatedAt of 500 wins over a
// fileModifiedAt of 900, and a dateTaken of 0 still counts as a time.
TimelineKey keyOf(const MediaItem& item) {
  const PhotoMetadata& m = item.metadata;
  std::optional<qint64> time = m.dateTaken ? m.dateTaken : m.fileCreatedAt ? m.fileCreatedAt : m.fileModifiedAt;
  return {time, item.indexedAt, item.id.value_or(0)};
}

// Where each page of a batch starts: a start of its own, or (none) right after the page before it
// in the batch, from the last key that page read.
struct PageAsked {
  int page;
  std::optional<TimelineStart> start;
};

// Keeps one entry per item, 0 for an item without an id, so that a position in the answer is still
// the row's offset in its page.
std::vector<qint64> idsOfItems(const std::vector<MediaItem>& items) {
  std::vector<qint64> ids;
  ids.reserve(items.size());
  for (const MediaItem& item : items) ids.push_back(item.id.value_or(0));
  return ids;
}

}  // namespace

// Nothing is read here. Both read callbacks dereference _question, so an outline may be asked for
// only once a question is set; page reads wait for _outlineRead, which implies one.
LibraryTimelineModel::LibraryTimelineModel(DatabaseService& database, QTimeZone zone, QLocale locale, QObject* parent)
    : QAbstractListModel(parent),
      _database(database),
      _zone(std::move(zone)),
      _locale(std::move(locale)),
      _outlineReads([this] { _readOutline(); }),
      _pageReads([this] { _readPages(); }) {}

// The unique connection makes a second call with the same cache harmless: each decoded thumbnail
// is still announced once.
void LibraryTimelineModel::followThumbnails(ThumbnailCache& thumbnails) {
  connect(&thumbnails, &ThumbnailCache::ready, this, &LibraryTimelineModel::_onThumbnailReady, Qt::UniqueConnection);
}

void LibraryTimelineModel::setQuestion(const TimelineQuestion& question) {
  if (_question == question) return;
  beginResetModel();
  _question = question;
  // Reads already under way carry the old number, so their answers are dropped when they land.
  ++_generation;
  // Until the new outline lands, this keeps _pagesToRead empty. The wanted range itself is kept,
  // so its pages are asked for as soon as the outline is applied.
  _outlineRead = false;
  _outline = {};
  _sections.clear();
  _pages.clear();
  endResetModel();
  emit sectionsChanged();
  _outlineReads.ask();
}

// Leaves _generation alone: page reads under way may still land until the new outline is applied,
// which bumps it.
bool LibraryTimelineModel::reload() {
  if (!_question) return false;
  _outlineReads.ask();
  return true;
}

// A last row below the first, as at the start (0 and -1), means that nothing is wanted. want(350,
// 620) covers pages 1 to 3.
void LibraryTimelineModel::want(int first, int last) {
  _wantFirst = std::max(0, first);
  _wantLast = last;
  if (!_pagesToRead().empty()) _pageReads.ask();
}

void LibraryTimelineModel::setSelectedId(std::optional<qint64> id) {
  if (id == _selectedId) return;
  _selectedId = id;
  // Neither the old nor the new row is looked up; every held page is told to repaint its
  // selection. Rows not held show none.
  for (const auto& held : _pages) _emitPageChanged(held.first, {SelectedRole});
}

std::vector<int> LibraryTimelineModel::heldPages() const {
  std::vector<int> pages;
  for (const auto& held : _pages) pages.push_back(held.first);
  return pages;
}

// Row 450 is offset 50 of page 2. The offset is checked as well, since a held page can be shorter
// than the count suggests, for example a stale last page after rows were added. The pointer lasts
// only until that page is replaced or dropped.
const MediaItem* LibraryTimelineModel::itemAt(int row) const {
  if (row < 0 || row >= rowCount()) return nullptr;
  const auto held = _pages.find(row / kPageRows);
  const auto offset = static_cast<size_t>(row % kPageRows);
  return held == _pages.end() || offset >= held->second.items.size() ? nullptr : &held->second.items[offset];
}

std::optional<int> LibraryTimelineModel::rowOf(qint64 mediaId) const {
  for (const auto& [page, held] : _pages) {
    for (size_t i = 0; i < held.items.size(); ++i) {
      if (held.items[i].id == mediaId) return page * kPageRows + static_cast<int>(i);
    }
  }
  return std::nullopt;
}

// Reads on the calling thread and does not keep the row, so the pages held stay as they were. A
// stale page still answers with the item it shows.
std::optional<MediaItem> LibraryTimelineModel::rowNow(int row) const {
  if (const MediaItem* held = itemAt(row)) return *held;
  if (!_question || row < 0 || row >= rowCount()) return std::nullopt;
  try {
    std::vector<MediaItem> read = _database.readTimelineRows(*_question, timelineStartAt(_outline.marks, row), 1);
    if (!read.empty()) return std::move(read.front());
  } catch (const std::exception& e) {
    logError(kTimelineTag, QStringLiteral("the library's row could not be read: ") + QString::fromUtf8(e.what()));
  }
  return std::nullopt;
}

// The answer follows the order of `rows`, duplicates included, while each page is looked up once:
// rows 5, 405 and 5 need pages 0 and 2 only.
QCoro::Task<std::optional<std::vector<qint64>>> LibraryTimelineModel::idsAt(std::vector<int> rows) {
  QPointer<LibraryTimelineModel> guard(this);
  std::erase_if(rows, [count = rowCount()](int row) { return row < 0 || row >= count; });
  std::set<int> pages;
  for (const int row : rows) pages.insert(row / kPageRows);
  std::map<int, std::vector<qint64>> ids;
  std::vector<int> toRead;
  for (const int page : pages) {
    const auto held = _pages.find(page);
    // A stale page may hold the ids of rows that have since moved, so it is read again here.
    if (held != _pages.end() && !held->second.stale) {
      ids[page] = idsOfItems(held->second.items);
    } else {
      toRead.push_back(page);
    }
  }
  if (!toRead.empty()) {
    if (!_question) co_return std::nullopt;
    const quint64 generation = _generation;
    try {
      std::map<int, std::vector<qint64>> read = co_await useLibraryOffThread(
          _database,
          [asked = *_question, marks = _outline.marks, toRead](DatabaseService& store) {
            std::map<int, std::vector<qint64>> answer;
            // A page right after a whole page read goes on from its last key, as the view's reads do.
            std::optional<TimelineKey> after;
            int afterPage = -1;
            for (const int page : toRead) {
              const TimelineStart start = after && afterPage == page - 1
                                              ? TimelineStart{after, 0}
                                              : timelineStartAt(marks, static_cast<qint64>(page) * kPageRows);
              const std::vector<MediaItem> items = store.readTimelineRows(asked, start, kPageRows);
              // Only a full page ends exactly where the next one begins. After a short one the
              // next page starts from the outline's marks.
              after = items.size() == static_cast<size_t>(kPageRows) ? std::optional(keyOf(items.back())) : std::nullopt;
              afterPage = page;
              answer[page] = idsOfItems(items);
            }
            return answer;
          },
          OffThreadLibrary{.priority = kPromptWorkPriority});
      // The pages held and the pages read do not overlap, so merge takes over every entry.
      ids.merge(read);
    } catch (const std::exception& e) {
      logError(kTimelineTag, QStringLiteral("the selected rows could not be read: ") + QString::fromUtf8(e.what()));
      co_return std::nullopt;
    }
    // The guard comes first, because _generation belongs to a model that may have been destroyed
    // during the await.
    if (!guard || generation != _generation) co_return std::nullopt;
  }
  std::vector<qint64> answer;
  answer.reserve(rows.size());
  for (const int row : rows) {
    const std::vector<qint64>& page = ids[row / kPageRows];
    const auto offset = static_cast<size_t>(row % kPageRows);
    // A page that came back shorter than expected leaves its missing rows out, so the answer can
    // be shorter than `rows`.
    if (offset < page.size()) answer.push_back(page[offset]);
  }
  co_return answer;
}

int LibraryTimelineModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(_outline.count);
}

QVariant LibraryTimelineModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const MediaItem* const shown = itemAt(index.row());
  if (shown == nullptr) return role == PlaceholderRole ? QVariant(true) : QVariant();
  // itemAt has just shown that the page is held and the offset is in range, and _pageOf makes one
  // text per item, so this lookup cannot miss.
  const RecentTileTexts& texts = _pages.at(index.row() / kPageRows).texts[static_cast<size_t>(index.row() % kPageRows)];
  return recentTileData(*shown, texts, _selectedId, role);
}

// ---- reading

// The outline walks the whole part (tens to hundreds of milliseconds at a million items): on a
// worker, ahead of the library's bulk work since the page waits on it.
QCoro::Task<void> LibraryTimelineModel::_readOutline() {
  QPointer<LibraryTimelineModel> guard(this);
  const TimelineQuestion asked = *_question;
  // Taken before the await, to be compared with the model's number after it.
  const quint64 generation = _generation;
  std::optional<TimelineOutline> read;
  try {
    TimelineOutline answer = co_await useLibraryOffThread(
        _database, [asked, zone = _zone](DatabaseService& store) { return store.readTimelineOutline(asked, zone); },
        OffThreadLibrary{.priority = kPromptWorkPriority});
    read = std::move(answer);
  } catch (const std::exception& e) {
    logError(kTimelineTag, QStringLiteral("the library's timeline could not be read: ") + QString::fromUtf8(e.what()));
  }
  if (!guard) co_return;
  _outlineReads.ended();
  // After a failed or overtaken read the outline in place stays, yet the turn still ends and
  // outlineReadEnded is still emitted.
  if (read && generation == _generation) _applyOutline(std::move(*read));
  _outlineReads.applied();
  emit outlineReadEnded();
}

// Each batch reads the missing pages of what the view shows, page after page from the last key
// read; a page whose page before is not at hand starts from the nearest kept key.
QCoro::Task<void> LibraryTimelineModel::_readPages() {
  QPointer<LibraryTimelineModel> guard(this);
  std::vector<PageAsked> batch;
  for (const int page : _pagesToRead()) {
    if (!batch.empty() && batch.back().page == page - 1) {
      // Only a page that follows another in the batch goes without a start, so the first always
      // has one and the worker never looks for a page before it.
      batch.push_back({page, std::nullopt});
      continue;
    }
    const auto before = _pages.find(page - 1);
    // The last key of a stale or short page may not be where this page begins now. With page 2
    // held whole and pages 3, 4 and 7 to read, 3 goes on from page 2, 4 follows 3, and 7 starts
    // from the marks.
    if (before != _pages.end() && !before->second.stale && before->second.items.size() == kPageRows) {
      batch.push_back({page, TimelineStart{keyOf(before->second.items.back()), 0}});
    } else {
      batch.push_back({page, timelineStartAt(_outline.marks, static_cast<qint64>(page) * kPageRows)});
    }
  }
  const quint64 generation = _generation;
  std::optional<std::vector<PageRead>> read;
  // The batch is empty when the view has moved on to pages already held; the turn must be ended
  // all the same.
  if (!batch.empty()) {
    try {
      std::vector<PageRead> answer = co_await useLibraryOffThread(
          _database,
          [asked = *_question, batch](DatabaseService& store) {
            std::vector<PageRead> pages;
            for (const PageAsked& one : batch) {
              const TimelineStart start =
                  one.start ? *one.start
                            : TimelineStart{pages.back().items.empty() ? std::nullopt
                                                                       : std::optional(keyOf(pages.back().items.back())),
                                            0};
              pages.push_back({one.page, store.readTimelineRows(asked, start, kPageRows)});
            }
            return pages;
          },
          OffThreadLibrary{.priority = kPromptWorkPriority});
      read = std::move(answer);
    } catch (const std::exception& e) {
      logError(kTimelineTag, QStringLiteral("the library's rows could not be read: ") + QString::fromUtf8(e.what()));
    }
  }
  if (!guard) co_return;
  _pageReads.ended();
  const bool current = generation == _generation;
  if (read && current) _applyPages(std::move(*read));
  _pageReads.applied();
  // An answer to an outline gone by is dropped; the view's pages are read again for the new one.
  if (!current && !_pagesToRead().empty()) _pageReads.ask();
}

void LibraryTimelineModel::_applyOutline(TimelineOutline outline) {
  const qint64 before = _outline.count;
  const qint64 after = outline.count;
  // Rows may have shifted under any page read begun before this, even when the count is unchanged.
  ++_generation;
  if (!_outlineRead) {
    beginResetModel();
    _outline = std::move(outline);
    _outlineRead = true;
    _pages.clear();
    endResetModel();
  } else {
    // The rows change in place: what the view shows is read again, and until then shows what it
    // showed. The count's change is made at the end, so that the view keeps its position.
    if (after > before) beginInsertRows({}, static_cast<int>(before), static_cast<int>(after) - 1);
    // From 1000 rows to 990, rows 990 to 999 go. The outline is replaced between the begin and end
    // calls because rowCount reads its count.
    if (after < before) beginRemoveRows({}, static_cast<int>(after), static_cast<int>(before) - 1);
    _outline = std::move(outline);
    if (after > before) endInsertRows();
    if (after < before) endRemoveRows();
    const int wantedFirstPage = _wantFirst / kPageRows;
    const int wantedLastPage = std::max(_wantLast, _wantFirst) / kPageRows;
    for (auto held = _pages.begin(); held != _pages.end();) {
      const int page = held->first;
      const bool wanted = page >= wantedFirstPage && page <= wantedLastPage && page < _pageCount();
      if (wanted) {
        held->second.stale = true;
        ++held;
      } else {
        // Erased before it is announced, so a view that asks again gets the placeholder.
        held = _pages.erase(held);
        _emitPageChanged(page);
      }
    }
  }
  _sections = home::photoGridSections(_outline, _locale);
  emit sectionsChanged();
  if (!_pagesToRead().empty()) _pageReads.ask();
}

// An empty page is stored too, and so is not asked for again. The limit is applied after the whole
// batch is in, so up to twice kMostPages can be held for a moment.
void LibraryTimelineModel::_applyPages(std::vector<PageRead> pages) {
  for (PageRead& read : pages) {
    _pages[read.page] = _pageOf(std::move(read.items));
    _emitPageChanged(read.page);
  }
  _dropFarthestPages();
}

LibraryTimelineModel::Page LibraryTimelineModel::_pageOf(std::vector<MediaItem> items) const {
  Page page;
  page.texts.reserve(items.size());
  // The texts are made once per page, before the items are moved away, so data need not format
  // dates at each paint.
  for (const MediaItem& item : items) page.texts.push_back(recentTileTexts(item, _zone));
  page.items = std::move(items);
  return page;
}

int LibraryTimelineModel::_pageCount() const {
  // Rounds up: 401 items make 3 pages, 400 make 2 and none make 0.
  return static_cast<int>((_outline.count + kPageRows - 1) / kPageRows);
}

std::vector<int> LibraryTimelineModel::_pagesToRead() const {
  std::vector<int> pages;
  if (!_outlineRead || _wantLast < _wantFirst) return pages;
  const int last = std::min(_wantLast / kPageRows, _pageCount() - 1);
  // The limit counts pages to read, so held pages passed on the way do not use it up. With no
  // rows, `last` is -1 and the loop does not run.
  for (int page = _wantFirst / kPageRows; page <= last && static_cast<int>(pages.size()) < kMostPages; ++page) {
    const auto held = _pages.find(page);
    if (held == _pages.end() || held->second.stale) pages.push_back(page);
  }
  return pages;
}

// The pages farthest from what the view shows go first; those it shows stay.
void LibraryTimelineModel::_dropFarthestPages() {
  const int centre = (_wantFirst + std::max(_wantFirst, _wantLast)) / 2 / kPageRows;
  while (_pages.size() > static_cast<size_t>(kMostPages)) {
    // At equal distance the lower page goes: wanted rows 1000 to 1400 give centre 6, and of pages
    // 2 and 10 page 2 is dropped first.
    const auto farthest = std::max_element(_pages.begin(), _pages.end(), [centre](const auto& a, const auto& b) {
      return std::abs(a.first - centre) < std::abs(b.first - centre);
    });
    const int page = farthest->first;
    _pages.erase(farthest);
    _emitPageChanged(page);
  }
}

void LibraryTimelineModel::_emitPageChanged(int page, const QList<int>& roles) {
  const int first = page * kPageRows;
  // Cut to the count: with 450 rows, page 2 covers rows 400 to 449. A page wholly past the end, as
  // after rows were removed, emits nothing. Empty roles tell the view that all may have changed.
  const int last = std::min(first + kPageRows, rowCount()) - 1;
  if (first <= last) emit dataChanged(index(first), index(last), roles);
}

// Repaints only the tiles that show that file.
void LibraryTimelineModel::_onThumbnailReady(const QString& path) {
  for (const auto& [page, held] : _pages) {
    for (size_t i = 0; i < held.items.size(); ++i) {
      // The search goes on after a match, since several items may share one thumbnail file.
      if (held.items[i].thumbnailPath == path) {
        const int row = page * kPageRows + static_cast<int>(i);
        emit dataChanged(index(row), index(row), {ThumbnailPathRole});
      }
    }
  }
}

}  // namespace zentu
