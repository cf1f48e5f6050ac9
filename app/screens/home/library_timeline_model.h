// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Every item of one part of the library, newest first, as a list model for the photo grid. Its
// row count is the whole part's from the first read of the outline on; the rows themselves are
// read a page at a time on a worker as the view asks for them (want), and at most kMostPages
// pages are held, so a library of a million items costs a few thousand items of memory. A row
// not read yet answers PlaceholderRole and nothing else.

#include "app/models/media_item.h"
#include "app/models/photo_grid_section.h"
#include "app/models/timeline_outline.h"
#include "app/screens/home/read_in_turn.h"
#include "app/screens/home/recent_tile_data.h"
#include "app/screens/home/recents_model.h"

#include <QAbstractListModel>
#include <QLocale>
#include <QTimeZone>

#include <qcoro/qcorotask.h>

#include <map>
#include <optional>
#include <vector>

namespace zentu {

class DatabaseService;
class ThumbnailCache;

class LibraryTimelineModel : public QAbstractListModel {
  Q_OBJECT
 public:
  // RecentsModel's roles: the grid and the list read both models alike.
  enum Role {
    MediaIdRole = RecentsModel::MediaIdRole,
    ThumbnailPathRole = RecentsModel::ThumbnailPathRole,
    IsVideoRole = RecentsModel::IsVideoRole,
    DateTextRole = RecentsModel::DateTextRole,
    TitleRole = RecentsModel::TitleRole,
    SubtitleRole = RecentsModel::SubtitleRole,
    SelectedRole = RecentsModel::SelectedRole,
    PlaceholderRole = RecentsModel::PlaceholderRole,  // true: the row is not read yet
    DurationTextRole = RecentsModel::DurationTextRole,
  };

  static constexpr int kPageRows = 200;
  static constexpr int kMostPages = 16;

  // `database` must outlive the model. `zone`: the days of the sections and the dates shown;
  // `locale`: the sections' titles.
  explicit LibraryTimelineModel(DatabaseService& database, QTimeZone zone = QTimeZone::systemTimeZone(),
                                QLocale locale = QLocale(), QObject* parent = nullptr);
  // The rows showing a thumbnail the cache has just decoded are repainted. The cache is the
  // view's, made after the model; it must outlive the model.
  void followThumbnails(ThumbnailCache& thumbnails);

  // Shows another part of the library or media type: the rows of the one before go at once (the
  // private part never shows under the public one), and the new outline is read.
  void setQuestion(const TimelineQuestion& question);
  const std::optional<TimelineQuestion>& question() const { return _question; }
  // The library changed: the outline is read again, then the rows the view shows. The rows stay
  // where they are (no reset) and so does the view's scroll position. False when there is no
  // question to read for.
  bool reload();
  // The rows the view shows, with a margin: the pages of them not held are read.
  void want(int first, int last);
  void setSelectedId(std::optional<qint64> id);

  // Whether the outline of the question asked has been read (before, the count is 0 because
  // nothing is known yet, not because the part is empty).
  bool outlineRead() const { return _outlineRead; }
  const std::vector<PhotoGridSection>& sections() const { return _sections; }
  TimelineSpan sectionSpan() const { return _outline.span; }
  // The item at `row` when its page is held (what opening it or its menu reads), else none.
  const MediaItem* itemAt(int row) const;
  // The row of the item among the pages held; none when its page is not held.
  std::optional<int> rowOf(qint64 mediaId) const;
  // The item at `row`: from its page when held, else that one row read now, from the nearest
  // kept key (a seek and a walk of fewer than kTimelineMarkEvery index entries, well under a
  // millisecond at any size), for a step of the detail panel onto a row not read yet. None
  // outside the rows or when the read fails.
  std::optional<MediaItem> rowNow(int row) const;
  // The ids of the items at `rows`, in their order, for an action on a selection that reaches rows
  // not read yet (a Shift range down a long library): the pages held answer at once, the others
  // are read on a worker a page at a time with only their ids kept, so a range over a million
  // rows costs their ids, not their items. Rows outside the count are left out. None when the
  // rows changed meanwhile (another question, or a change of the library read): they may no
  // longer be the items chosen.
  QCoro::Task<std::optional<std::vector<qint64>>> idsAt(std::vector<int> rows);
  // The pages held, by index (row / kPageRows).
  std::vector<int> heldPages() const;
  // A page read is running or asked for.
  bool reading() const { return _outlineReads.pending() || _pageReads.pending(); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 Q_SIGNALS:
  // The outline landed: the count and the sections may have changed.
  void sectionsChanged();
  // A read of the outline has ended and its answer is applied (or it failed).
  void outlineReadEnded();

 private:
  struct Page {
    std::vector<MediaItem> items;
    std::vector<RecentTileTexts> texts;
    // Read before the library's last change: shown until read again.
    bool stale = false;
  };
  struct PageRead {
    int page;
    std::vector<MediaItem> items;
  };

  QCoro::Task<void> _readOutline();
  QCoro::Task<void> _readPages();
  void _applyOutline(TimelineOutline outline);
  void _applyPages(std::vector<PageRead> pages);
  Page _pageOf(std::vector<MediaItem> items) const;
  // The pages of the wanted rows that are missing or stale, nearest the view's first row first.
  std::vector<int> _pagesToRead() const;
  void _dropFarthestPages();
  void _emitPageChanged(int page, const QList<int>& roles = {});
  void _onThumbnailReady(const QString& path);
  int _pageCount() const;

  DatabaseService& _database;
  QTimeZone _zone;
  QLocale _locale;
  std::optional<TimelineQuestion> _question;
  // Bumped by each new question and outline: a read begun before lands nowhere.
  quint64 _generation = 0;
  bool _outlineRead = false;
  TimelineOutline _outline;
  std::vector<PhotoGridSection> _sections;
  std::map<int, Page> _pages;
  int _wantFirst = 0;
  int _wantLast = -1;
  std::optional<qint64> _selectedId;
  home::ReadInTurn _outlineReads;
  home::ReadInTurn _pageReads;
};

}  // namespace zentu
