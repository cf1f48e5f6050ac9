// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The recents section's list: an item view over the recents' roles (RecentsModel, or the whole
// library's LibraryTimelineModel), painted by a delegate that takes thumbnails only from the
// ThumbnailCache. On Home it grows to the height of all its rows;
// standing alone it scrolls itself. (The grid is a PhotoGridView.)

#include <QListView>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include <memory>
#include <utility>
#include <vector>

namespace zentu {

class Timer;
class TimerSource;
class ThumbnailCache;

// What a row offers besides a tap: its "More" menu, and where the view says so a double click.
class RecentItemView : public QListView {
  Q_OBJECT
 public:
  explicit RecentItemView(QWidget* parent = nullptr);
  ~RecentItemView() override;
  // A model reset, and rows added or removed, grow the view anew.
  void setModel(QAbstractItemModel* model) override;

  // The first and last rows in view; -1, -1 when there are none.
  std::pair<int, int> shownRows() const;

  // On: no scroll bars, and the view's height is that of all its rows.
  void setGrowsWithContent(bool grows);
  bool growsWithContent() const { return _grows; }

  // A double click opens the item's file. A tap then waits the desktop's double-click interval
  // on `timers` before it opens the item, so that a double click opens the file alone, not the
  // panel first (which marks the item viewed). Without this a tap opens at once.
  void setDoubleClickOpensFile(TimerSource& timers);

 Q_SIGNALS:
  void openRequested(const QModelIndex& index);
  void moreRequested(const QModelIndex& index, const QPoint& globalPos);
  // A double click, on a view whose double click opens the file.
  void openFileRequested(const QModelIndex& index);
  // The rows in view changed (a scroll, a resize, rows added or removed); -1, -1 without rows.
  void shownRowsChanged(int first, int last);

 protected:
  // The "More" button's place inside an item's rectangle.
  virtual QRect moreButtonRect(const QRect& itemRect) const = 0;
  // The height all rows take for the current width.
  virtual int contentHeight() const = 0;
  void updateGrownHeight();
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void _reportShownRows();
  void _onTap(const QModelIndex& index);

  std::vector<QMetaObject::Connection> _modelConnections;
  bool _grows = false;
  TimerSource* _tapTimers = nullptr;
  std::unique_ptr<Timer> _tapWait;
  QPersistentModelIndex _tapped;
};

class RecentListView final : public RecentItemView {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 72;

  explicit RecentListView(QWidget* parent = nullptr);

 protected:
  QRect moreButtonRect(const QRect& itemRect) const override;
  int contentHeight() const override;
};

// A list row: 56 × 56 thumbnail, title, subtitle, "More" button, divider.
class RecentListDelegate final : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit RecentListDelegate(ThumbnailCache& thumbnails, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  static QRect moreRect(const QRect& row);

 private:
  ThumbnailCache& _thumbnails;
};

}  // namespace zentu
