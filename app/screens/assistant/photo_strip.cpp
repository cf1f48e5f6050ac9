// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/assistant/photo_strip.h"

#include "app/widgets/photo_tile_painting.h"
#include "app/widgets/thumbnail_cache.h"

#include <QPainter>

#include <algorithm>

namespace zentu {

// Paints a row of square tiles from a fixed list of paths, taking the pictures from a shared
// ThumbnailCache it only refers to, so the cache must outlive the strip. The tile count drives
// both the size hint and the painting, which keeps them in step. A ready signal for one of its
// paths repaints the strip, and the picture then covers its placeholder.
PhotoStrip::PhotoStrip(ThumbnailCache& thumbnails, std::vector<QString> paths, Shape shape,
                       std::optional<Glyph> emptyGlyph, QWidget* parent)
    : QWidget(parent), _thumbnails(thumbnails), _paths(std::move(paths)), _shape(shape), _emptyGlyph(emptyGlyph) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Clicks pass through to the widget underneath, so a strip on a card doesn't swallow the card's
  // tap.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(&_thumbnails, &ThumbnailCache::ready, this, [this](const QString& path) {
    if (std::find(_paths.begin(), _paths.end(), path) != _paths.end()) update();
  });
}

int PhotoStrip::_tileCount() const {
  if (!_paths.empty()) return static_cast<int>(_paths.size());
  return _emptyGlyph ? 1 : 0;
}

QSize PhotoStrip::sizeHint() const {
  const int tiles = _tileCount();
  if (tiles == 0) return {0, 0};
  // Gaps lie only between tiles: three of side 56 with a gap of 6 take 3 * 56 + 2 * 6 = 180 by 56.
  return {tiles * _shape.side + (tiles - 1) * _shape.gap, _shape.side};
}

void PhotoStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPalette& palette = this->palette();
  const int tiles = _tileCount();
  for (int i = 0; i < tiles; ++i) {
    const QRect tile(i * (_shape.side + _shape.gap), 0, _shape.side, _shape.side);
    // The placeholder under the picture: what shows until the thumbnail is decoded.
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.color(QPalette::AlternateBase));
    painter.drawRoundedRect(QRectF(tile), _shape.cornerRadius, _shape.cornerRadius);
    if (_paths.empty()) {
      // A third of the side, but at least 16: side 56 gives 18, side 40 would give 13 and gets 16.
      const int mark = std::max(16, _shape.side / 3);
      // The glyph is present here: with no paths, the tile count is 1 only when there is one.
      paintGlyph(painter, *_emptyGlyph, QRectF(tile.center().x() - mark / 2.0, tile.center().y() - mark / 2.0, mark, mark),
                 palette.color(QPalette::PlaceholderText));
      continue;
    }
    paintThumbnail(&painter, tile, palette, _thumbnails, _paths[static_cast<size_t>(i)], devicePixelRatioF(),
                   _shape.cornerRadius);
  }
}

}  // namespace zentu
