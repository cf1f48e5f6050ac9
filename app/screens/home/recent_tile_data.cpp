// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/recent_tile_data.h"

#include "app/screens/home/home_texts.h"
#include "app/screens/home/recents_model.h"
#include "app/widgets/plain_text.h"

namespace zentu {

// The fields are filled by position, so their order here must match the struct's: date, title,
// subtitle, duration. An item without a date to format gets an en dash.
RecentTileTexts recentTileTexts(const MediaItem& item, const QTimeZone& zone) {
  return {home::formatRecentDate(item.metadata, zone).value_or(QStringLiteral("\u2013")), home::recentListTitle(item),
          home::recentListSubtitle(item, zone), home::videoDurationText(item)};
}

// `texts` must be the ones made from this same `item`; nothing here checks it.
QVariant recentTileData(const MediaItem& item, const RecentTileTexts& texts, const std::optional<qint64>& selectedId,
                        int role) {
  switch (role) {
    case RecentsModel::MediaIdRole:
      // An item that has no id yet answers with an invalid variant, not with 0.
      return item.id ? QVariant::fromValue(*item.id) : QVariant();
    case RecentsModel::ThumbnailPathRole:
      return item.thumbnailPath.value_or(QString());
    case RecentsModel::IsVideoRole:
      return item.mediaType == QStringLiteral("video");
    case Qt::DisplayRole:
    case RecentsModel::DateTextRole:
      return texts.date;
    case RecentsModel::DurationTextRole:
      return texts.duration;
    case RecentsModel::PlaceholderRole:
      return false;
    case RecentsModel::TitleRole:
      return texts.title;
    case RecentsModel::SubtitleRole:
      return texts.subtitle;
    case Qt::ToolTipRole:
      return plainToolTip(item.filePath);
    case RecentsModel::SelectedRole:
      // Two empty optionals compare equal, so without the has_value() test an item without an id
      // would show as selected whenever nothing is.
      return item.id.has_value() && item.id == selectedId;
    default:
      return {};
  }
}

}  // namespace zentu
