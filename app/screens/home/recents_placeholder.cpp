#include "app/screens/home/recents_placeholder.h"

#include "app/screens/home/recent_views.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zentu {
namespace {

// The tiles of a grid as wide as `width`, laid out as the recents grid lays out its own.
struct TileLayout {
  int columns;
  QSize tile;
};

TileLayout tilesFor(int width) {
  constexpr int kCell = TileGridView::kMaxTileWidth + TileGridView::kGap;
  const int columns = std::max(1, static_cast<int>(std::ceil(static_cast<double>(std::max(1, width + TileGridView::kGap)) / kCell)));
  const int tileWidth = std::max(1, (width + TileGridView::kGap) / columns - TileGridView::kGap);
  return {columns, QSize(tileWidth, static_cast<int>(std::lround(tileWidth / RecentGridView::kAspect)))};
}

}  // namespace

RecentsPlaceholder::RecentsPlaceholder(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("homeRecentsPlaceholder"));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int RecentsPlaceholder::heightForWidth(int width) const {
  return kRows * (tilesFor(width).tile.height() + TileGridView::kGap);
}

QSize RecentsPlaceholder::sizeHint() const {
  const int width = TileGridView::kMaxTileWidth * 3 + TileGridView::kGap * 2;
  return {width, heightForWidth(width)};
}

void RecentsPlaceholder::paintEvent(QPaintEvent*) {
  const TileLayout layout = tilesFor(width());
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(palette().color(QPalette::Button));
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < layout.columns; ++column) {
      const QRect tile(column * (layout.tile.width() + TileGridView::kGap),
                       row * (layout.tile.height() + TileGridView::kGap), layout.tile.width(), layout.tile.height());
      p.drawRoundedRect(QRectF(tile).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
  }
}

}  // namespace zentu
