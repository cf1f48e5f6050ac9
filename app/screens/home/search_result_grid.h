#pragma once

// The grid of search result tiles: columns of at most 200 pixels, 8 pixels apart both ways,
// tiles 0.85 as wide as they are tall, as tall as all its rows (the page scrolls). Besides a
// tap it reports a double click, a right click and a long press, telling whether the press was
// on the tile's text area.

#include "app/screens/home/recent_views.h"

#include <QPoint>
#include <QStyledItemDelegate>

#include <memory>

namespace zentu {

class Timer;
class TimerSource;
class SearchResultsModel;

class SearchResultGridView final : public TileGridView {
  Q_OBJECT
 public:
  static constexpr double kAspect = 0.85;  // width / height of a tile
  static constexpr qint64 kLongPressMs = 500;
  // A press that moves further than this is a drag, not a long press.
  static constexpr int kLongPressSlop = 8;

  // The timers run the long press.
  explicit SearchResultGridView(TimerSource& timers, QWidget* parent = nullptr);
  ~SearchResultGridView() override;

 Q_SIGNALS:
  void revealRequested(const QModelIndex& index);
  // A long press; `onText` when it was on the tile's text area.
  void longPressed(const QModelIndex& index, bool onText);

 protected:
  QRect moreButtonRect(const QRect&) const override { return {}; }
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void _onLongPress();

  TimerSource& _timers;
  std::unique_ptr<Timer> _longPress;
  QPoint _pressAt;
  bool _longPressFired = false;
};

// A result tile: a card with the picture (or the broken-image mark) above, its video marks (play
// mark, frame time, spoken-words mark), and the text area below (date, duration, snippet).
class SearchResultDelegate final : public QStyledItemDelegate {
  Q_OBJECT
 public:
  static constexpr int kRadius = 8;
  static constexpr int kTextPadX = 8;
  static constexpr int kTextPadY = 6;

  SearchResultDelegate(SearchResultGridView& view, SearchResultsModel& model);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  // The text area of a tile; the picture takes the rest above it.
  static QRect textRect(const QRect& tile, const QFont& font, const QModelIndex& index);
  // The spoken-words mark at the picture's top right.
  static QRect bubbleRect(const QRect& picture);
  static QFont smallFont(const QFont& viewFont);

 private:
  SearchResultGridView& _view;
  SearchResultsModel& _model;
};

}  // namespace zentu
