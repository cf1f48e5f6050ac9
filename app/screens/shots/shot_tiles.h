// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The shots of one group as square tiles in lines that wrap to the width, each the item's cached
// thumbnail (read from a ThumbnailCache, never decoded here), the best one marked with a "Best"
// badge in its upper left corner.

#include <QString>
#include <QWidget>

#include <vector>

class QLabel;

namespace zentu {

class ThumbnailCache;

namespace shots {

class ShotTiles final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSide = 128;
  static constexpr int kGap = 6;
  static constexpr int kCornerRadius = 8;

  struct Tile {
    QString thumbnailPath;  // empty: the broken-image mark
    QString name;           // the file's name, its accessible text and tool tip
  };

  // `best` is the index of the best tile; the cache must outlive the widget.
  ShotTiles(ThumbnailCache& thumbnails, std::vector<Tile> tiles, int best, QWidget* parent = nullptr);

  // The tile's rectangle at the present width.
  QRect tileRect(int index) const;
  QLabel* bestBadge() const { return _badge; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {kSide, kSide}; }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int _perLine(int width) const;

  ThumbnailCache& _thumbnails;
  std::vector<Tile> _tiles;
  int _best;
  QLabel* _badge;
};

}  // namespace shots
}  // namespace zentu
