// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/recents_model.h"

#include "app/screens/home/home_texts.h"
#include "app/screens/home/recent_tile_data.h"
#include "app/widgets/thumbnail_cache.h"
#include "app/widgets/plain_text.h"

namespace zentu {

RecentsModel::RecentsModel(ThumbnailCache& thumbnails, QTimeZone zone, QObject* parent)
    : QAbstractListModel(parent), _thumbnails(thumbnails), _zone(std::move(zone)) {
  connect(&_thumbnails, &ThumbnailCache::ready, this, &RecentsModel::_onThumbnailReady);
}

void RecentsModel::setItems(std::vector<MediaItem> items) {
  if (items == _items) return;
  beginResetModel();
  _items = std::move(items);
  // The texts are held by row beside the items, and data() reads both with one index, so they must
  // be rebuilt together, within the model reset.
  _texts.clear();
  _texts.reserve(_items.size());
  _rowsByThumbnail.clear();
  _days.clear();
  for (size_t row = 0; row < _items.size(); ++row) {
    const MediaItem& item = _items[row];
    _texts.push_back(recentTileTexts(item, _zone));
    _days.append(home::recentDay(item.metadata, _zone));
    if (item.thumbnailPath && !item.thumbnailPath->isEmpty()) {
      // Several items may share one thumbnail file, so a path leads to a list of rows.
      _rowsByThumbnail[*item.thumbnailPath].append(static_cast<int>(row));
    }
  }
  endResetModel();
}

void RecentsModel::setSelectedId(std::optional<qint64> id) {
  if (id == _selectedId) return;
  _selectedId = id;
  // Covers every row, and so both the one that loses the selection and the one that gains it. The
  // guard keeps index(rowCount() - 1) from asking for row -1.
  if (!_items.empty()) emit dataChanged(index(0), index(rowCount() - 1), {SelectedRole});
}

int RecentsModel::rowCount(const QModelIndex& parent) const {
  // A flat list: an item has no children.
  return parent.isValid() ? 0 : static_cast<int>(_items.size());
}

QVariant RecentsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const auto row = static_cast<size_t>(index.row());
  return recentTileData(_items[row], _texts[row], _selectedId, role);
}

// Repaints only the tiles that show that file.
void RecentsModel::_onThumbnailReady(const QString& path) {
  // The cache may report a path that no item here shows; it is ignored.
  const auto it = _rowsByThumbnail.constFind(path);
  if (it == _rowsByThumbnail.cend()) return;
  for (int row : *it) emit dataChanged(index(row), index(row), {ThumbnailPathRole});
}

}  // namespace zentu
