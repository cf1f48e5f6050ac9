// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The items of the recents grid and list as a list model. Texts (date, title, subtitle) are
// made once when the items are set, so painting a tile only reads them.

#include "app/models/media_item.h"
#include "app/screens/home/recent_tile_data.h"
#include "app/screens/home/day_sections.h"
#include "app/widgets/photo_grid_roles.h"

#include <QAbstractListModel>
#include <QHash>
#include <QTimeZone>

#include <optional>
#include <vector>

namespace zentu {

class ThumbnailCache;

class RecentsModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role {
    MediaIdRole = photo_grid::MediaIdRole,              // qint64, or invalid for an item not stored
    ThumbnailPathRole = photo_grid::ThumbnailPathRole,  // QString, empty without one
    IsVideoRole = photo_grid::IsVideoRole,              // bool
    TitleRole = Qt::UserRole + 4,                       // QString: list style title
    SubtitleRole,                                       // QString: list style subtitle
    SelectedRole,                                       // bool
    DateTextRole = photo_grid::DateTextRole,            // QString: the date, or "–"
    DurationTextRole = photo_grid::DurationTextRole,    // QString "m:ss", empty unless a video with a duration
    PlaceholderRole = photo_grid::PlaceholderRole,      // bool: never, every item is read
  };

  // The cache must outlive the model. `zone`: the time zone dates are shown in.
  explicit RecentsModel(ThumbnailCache& thumbnails, QTimeZone zone = QTimeZone::systemTimeZone(),
                        QObject* parent = nullptr);

  // Replaces the items; nothing happens when they are the same as before (a reload that found no
  // change leaves the view, its scroll position and its thumbnails alone).
  void setItems(std::vector<MediaItem> items);
  void setSelectedId(std::optional<qint64> id);
  const std::vector<MediaItem>& items() const { return _items; }
  // The grid's sections: the items by day, in their order.
  std::vector<PhotoGridSection> daySections() const { return _days.sections(); }
  ThumbnailCache& thumbnails() const { return _thumbnails; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  void _onThumbnailReady(const QString& path);

  ThumbnailCache& _thumbnails;
  QTimeZone _zone;
  std::vector<MediaItem> _items;
  std::vector<RecentTileTexts> _texts;
  DaySections _days;
  QHash<QString, QList<int>> _rowsByThumbnail;
  std::optional<qint64> _selectedId;
};

}  // namespace zentu
