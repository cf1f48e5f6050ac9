#pragma once

// The recents section's grid and list: item views over a RecentsModel, painted by delegates
// that take thumbnails only from the ThumbnailCache. On Home both grow to the height of all
// their rows (the page scrolls); standing alone they scroll themselves.

#include <QListView>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include <memory>

namespace zentu {

class Timer;
class TimerSource;
class RecentsModel;
class ThumbnailCache;

// What a tile offers besides a tap: its "More" menu, and where the view says so a double click.
class RecentItemView : public QListView {
  Q_OBJECT
 public:
  explicit RecentItemView(QWidget* parent = nullptr);
  ~RecentItemView() override;
  // A model reset, and rows added or removed, grow the view anew.
  void setModel(QAbstractItemModel* model) override;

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

 protected:
  // The "More" button's place inside an item's rectangle.
  virtual QRect moreButtonRect(const QRect& itemRect) const = 0;
  // The height all rows take for the current width.
  virtual int contentHeight() const = 0;
  void updateGrownHeight();
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _onTap(const QModelIndex& index);

  bool _grows = false;
  TimerSource* _tapTimers = nullptr;
  std::unique_ptr<Timer> _tapWait;
  QPersistentModelIndex _tapped;
};

// A wrapping grid of tiles (the recents' and the search results'): as many columns of at most
// kMaxTileWidth pixels as fill the width, kGap pixels apart both ways, every tile `aspect` as
// wide as it is tall.
class TileGridView : public RecentItemView {
  Q_OBJECT
 public:
  static constexpr int kMaxTileWidth = 200;
  static constexpr int kGap = 8;

  QSize tileSize() const { return _tile; }

 protected:
  TileGridView(double aspect, QWidget* parent);
  int contentHeight() const override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _layoutTiles();
  double _aspect;
  QSize _tile;
  int _columns = 1;
};

class RecentGridView final : public TileGridView {
  Q_OBJECT
 public:
  static constexpr double kAspect = 0.78;  // width / height of a tile

  explicit RecentGridView(QWidget* parent = nullptr);

 protected:
  QRect moreButtonRect(const QRect& itemRect) const override;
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

// A grid tile: card, picture cropped to fill (or the broken-image mark), the play mark of a
// video, the "More" chip, and the date line.
class RecentGridDelegate final : public QStyledItemDelegate {
  Q_OBJECT
 public:
  RecentGridDelegate(RecentGridView& view, RecentsModel& model);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  static constexpr int kDateLine = 24;
  static QRect moreRect(const QRect& tile);
  // Where the date line goes in a tile, and the font it is drawn in: smaller than the view's
  // font, and smaller again, down to a floor, until the longest date fits the tile's width.
  static QRect dateRect(const QRect& tile);
  static QFont dateFont(const QFont& viewFont, int width);

 private:
  RecentGridView& _view;
  RecentsModel& _model;
};

// A list row: 56 × 56 thumbnail, title, subtitle, "More" button, divider.
class RecentListDelegate final : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit RecentListDelegate(RecentsModel& model, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  static QRect moreRect(const QRect& row);

 private:
  RecentsModel& _model;
};

// Shared drawing of the picture area: the cached thumbnail, a quiet placeholder while it is
// decoded, or the broken-image mark when there is no readable thumbnail.
void paintThumbnail(QPainter* painter, const QRect& area, const QPalette& palette, RecentsModel& model,
                    const QString& thumbnailPath, qreal devicePixelRatio, int cornerRadius);
void paintThumbnail(QPainter* painter, const QRect& area, const QPalette& palette, ThumbnailCache& cache,
                    const QString& thumbnailPath, qreal devicePixelRatio, int cornerRadius);
// The play mark of a video at the lower left of its picture.
void paintPlayMark(QPainter* painter, const QRect& picture, const QPalette& palette);

}  // namespace zentu
