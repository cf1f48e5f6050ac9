#pragma once

// The items of the recents grid and list as a list model. Texts (date, title, subtitle) are
// made once when the items are set, so painting a tile only reads them.

#include "app/models/media_item.h"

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
    MediaIdRole = Qt::UserRole + 1,  // qint64, or invalid for an item not stored
    ThumbnailPathRole,               // QString, empty without one
    IsVideoRole,                     // bool
    DateTextRole,                    // QString: the date, or "–"
    TitleRole,                       // QString: list style title
    SubtitleRole,                    // QString: list style subtitle
    SelectedRole,                    // bool
  };

  // The cache must outlive the model. `zone`: the time zone dates are shown in.
  explicit RecentsModel(ThumbnailCache& thumbnails, QTimeZone zone = QTimeZone::systemTimeZone(),
                        QObject* parent = nullptr);

  // Replaces the items; nothing happens when they are the same as before (a reload that found no
  // change leaves the view, its scroll position and its thumbnails alone).
  void setItems(std::vector<MediaItem> items);
  void setSelectedId(std::optional<qint64> id);
  const std::vector<MediaItem>& items() const { return _items; }
  ThumbnailCache& thumbnails() const { return _thumbnails; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  struct Texts {
    QString date;
    QString title;
    QString subtitle;
  };
  void _onThumbnailReady(const QString& path);

  ThumbnailCache& _thumbnails;
  QTimeZone _zone;
  std::vector<MediaItem> _items;
  std::vector<Texts> _texts;
  QHash<QString, QList<int>> _rowsByThumbnail;
  std::optional<qint64> _selectedId;
};

}  // namespace zentu
