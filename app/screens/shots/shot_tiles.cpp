// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/shots/shot_tiles.h"

#include "app/screens/shots/similar_shots_texts.h"
#include "app/utils/style_roles.h"
#include "app/widgets/photo_tile_painting.h"
#include "app/widgets/plain_text.h"
#include "app/widgets/thumbnail_cache.h"

#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

namespace zentu::shots {

// Lays out square tiles in wrapping lines, paints their cached thumbnails and rings the best one.
// _perLine is the base of the geometry: tileRect and heightForWidth both derive from it, and
// painting, tool tips and the badge's place all go through tileRect, so they agree at any width.
// The badge is a child label, placed on each resize. When the cache reports a thumbnail ready, the
// widget repaints only if one of its tiles uses that path.
ShotTiles::ShotTiles(ThumbnailCache& thumbnails, std::vector<Tile> tiles, int best, QWidget* parent)
    : QWidget(parent), _thumbnails(thumbnails), _tiles(std::move(tiles)), _best(best) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // A label, not paint: what the badge says is text on screen, read as such.
  _badge = plainLabel(kBestBadge, this);
  _badge->setObjectName(QStringLiteral("similarShotsBestBadge"));
  _badge->setProperty(style::kTextStyle, QString::fromLatin1(style::kLabelMedium));
  _badge->setAutoFillBackground(true);
  QPalette badgePalette = _badge->palette();
  badgePalette.setColor(QPalette::Window, badgePalette.color(QPalette::Highlight));
  badgePalette.setColor(QPalette::WindowText, badgePalette.color(QPalette::HighlightedText));
  _badge->setPalette(badgePalette);
  _badge->setContentsMargins(8, 2, 8, 2);
  // An index outside the tiles, such as -1 or any index into an empty list, means no badge; the
  // ring and the badge's placing skip it too.
  _badge->setVisible(_best >= 0 && _best < static_cast<int>(_tiles.size()));
  connect(&_thumbnails, &ThumbnailCache::ready, this, [this](const QString& path) {
    if (std::any_of(_tiles.begin(), _tiles.end(), [&path](const Tile& tile) { return tile.thumbnailPath == path; })) {
      update();
    }
  });
}

// The last tile of a line needs no gap after it, so one gap is added to the width: 396 gives 402 /
// 134 = 3 tiles, 395 gives 2. At least 1, as tileRect and heightForWidth divide by it.
int ShotTiles::_perLine(int width) const { return std::max(1, (width + kGap) / (kSide + kGap)); }

QRect ShotTiles::tileRect(int index) const {
  const int perLine = _perLine(width());
  return {(index % perLine) * (kSide + kGap), (index / perLine) * (kSide + kGap), kSide, kSide};
}

int ShotTiles::heightForWidth(int width) const {
  if (_tiles.empty()) return 0;
  // Rounds up so that a part-filled line counts: 7 tiles at 3 per line make 9 / 3 = 3 lines, 396
  // high with two gaps.
  const int lines = (static_cast<int>(_tiles.size()) + _perLine(width) - 1) / _perLine(width);
  return lines * kSide + (lines - 1) * kGap;
}

QSize ShotTiles::sizeHint() const {
  const int count = static_cast<int>(_tiles.size());
  // Prefers all tiles on one line; with no tiles it is one tile wide and 0 high.
  const int width = std::max(1, count) * (kSide + kGap) - kGap;
  return {width, heightForWidth(width)};
}

bool ShotTiles::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    for (int i = 0; i < static_cast<int>(_tiles.size()); ++i) {
      if (tileRect(i).contains(help->pos())) {
        QToolTip::showText(help->globalPos(), _tiles[static_cast<size_t>(i)].name, this, tileRect(i));
        return true;
      }
    }
    // Over a gap or empty space no tile matches, so a tip left from a tile is taken away.
    QToolTip::hideText();
    return true;
  }
  return QWidget::event(event);
}

void ShotTiles::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPalette& palette = this->palette();
  for (int i = 0; i < static_cast<int>(_tiles.size()); ++i) {
    const QRect tile = tileRect(i);
    // The placeholder under the picture: what shows until the thumbnail is decoded.
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.color(QPalette::AlternateBase));
    painter.drawRoundedRect(QRectF(tile), kCornerRadius, kCornerRadius);
    paintThumbnail(&painter, tile, palette, _thumbnails, _tiles[static_cast<size_t>(i)].thumbnailPath,
                   devicePixelRatioF(), kCornerRadius);
    if (i == _best) {
      // The best shot is ringed as well as badged, so that it stands out at a glance.
      painter.setBrush(Qt::NoBrush);
      painter.setPen(QPen(palette.color(QPalette::Highlight), 3));
      // The pen is centred on its path, so insetting by half its width of 3 keeps the ring inside
      // the tile.
      painter.drawRoundedRect(QRectF(tile).adjusted(1.5, 1.5, -1.5, -1.5), kCornerRadius, kCornerRadius);
    }
  }
}

void ShotTiles::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (_best >= 0 && _best < static_cast<int>(_tiles.size())) {
    // The badge is in no layout, so it is sized and moved by hand: a new width can wrap the best
    // tile to another line.
    _badge->adjustSize();
    _badge->move(tileRect(_best).topLeft() + QPoint(6, 6));
  }
}

}  // namespace zentu::shots
