// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a recent item shows in the photo grid and the recents list, for every model of recent
// items (the newest fifty, the whole library page by page): its texts, made once when the item is
// read so that painting only reads them, and its answer to each role. The roles are RecentsModel's.

#include "app/models/media_item.h"

#include <QString>
#include <QTimeZone>
#include <QVariant>

#include <optional>

namespace zentu {

struct RecentTileTexts {
  QString date;      // "Jan 5, 2024 3:07 PM", or "–"
  QString title;     // the list style's title
  QString subtitle;  // the list style's subtitle
  QString duration;  // a video's length ("1:05"), else empty
};

RecentTileTexts recentTileTexts(const MediaItem& item, const QTimeZone& zone);

// The item's answer to `role` (a RecentsModel role, tool tip or display); none for another role.
QVariant recentTileData(const MediaItem& item, const RecentTileTexts& texts, const std::optional<qint64>& selectedId,
                        int role);

}  // namespace zentu
