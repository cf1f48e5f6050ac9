// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/recents_placeholder.h"

#include "app/widgets/photo_grid_view.h"
#include "shared/photo_grid_layout.h"

#include <QPainter>

namespace zentu {
namespace {

// The tiles of a grid as wide as `width`, laid out as the photo grid lays out its own.
PhotoGridLayout tilesFor(int width) {
  // No header height: the placeholder has a single section without a day above it.
  PhotoGridLayout layout({.targetTile = PhotoGridView::kTargetTile, .gap = PhotoGridView::kGap, .headerHeight = 0});
  layout.setWidth(width);
  // Needs the width set first, since that decides the columns. Multiplying by them gives whole
  // rows: 4 columns would make 4 * kRows tiles.
  layout.setSingleSection(layout.columns() * RecentsPlaceholder::kRows);
  return layout;
}

}  // namespace

RecentsPlaceholder::RecentsPlaceholder(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("homeRecentsPlaceholder"));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // The tiles' size follows from the width, so a layout must ask heightForWidth() for the height
  // that fits.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int RecentsPlaceholder::heightForWidth(int width) const {
  return static_cast<int>(tilesFor(width).contentHeight());
}

QSize RecentsPlaceholder::sizeHint() const {
  // Three tiles of the target size with the two gaps between them.
  const int width = PhotoGridView::kTargetTile * 3 + PhotoGridView::kGap * 2;
  return {width, heightForWidth(width)};
}

void RecentsPlaceholder::paintEvent(QPaintEvent*) {
  const PhotoGridLayout layout = tilesFor(width());
  QPainter p(this);
  // `row` counts tiles, not lines of tiles. The bound is the number tilesFor() put in the section,
  // so each tileRect() asked for is one the layout has.
  for (int row = 0; row < layout.columns() * kRows; ++row) {
    const GridRect tile = *layout.tileRect(row);
    p.fillRect(QRect(tile.x, tile.y, tile.width, tile.height), palette().color(QPalette::AlternateBase));
  }
}

}  // namespace zentu
