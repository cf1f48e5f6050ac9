// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The texts of the media detail panel: its title, the metadata rows and the transcript times.
// Each is a pure function of the item, so the panel and its tests share them.

#include "app/models/location_record.h"
#include "app/models/media_item.h"

#include <QString>
#include <QTimeZone>

#include <optional>
#include <vector>

namespace zentu::media_detail {

// One row of the "Details" section.
struct DetailRow {
  QString label;
  QString value;
  bool operator==(const DetailRow&) const = default;
};

// The file name: the text after the last "/" or "\", the whole path when it has neither.
QString basename(const QString& path);
// "1023 B", "1.5 KB", "1.0 MB", "1.00 GB" (binary multiples).
QString humanFileSize(qint64 bytes);
// Two decimals without a trailing ".00" or "0": 2.8, 4, 1.25.
QString trimZero(double value);
// Unix seconds as "yyyy-MM-dd HH:mm" in the given zone (the user's by default).
QString formatDateTime(qint64 unixSeconds, const QTimeZone& zone = QTimeZone::systemTimeZone());
// Whole minutes, unpadded and not limited to 59, and two-digit seconds: 2:05, 62:05.
QString formatMmSs(qint64 milliseconds);

// Each gives none when it has no part to show.
std::optional<QString> composeCamera(const PhotoMetadata& metadata);
std::optional<QString> composeCameraSettings(const PhotoMetadata& metadata);
std::optional<QString> composeLocation(const PhotoMetadata& metadata);
std::optional<QString> composeDimensions(const PhotoMetadata& metadata);

// "Date taken", "Camera", "Settings", "Location", "Dimensions" when known, then "Indexed".
std::vector<DetailRow> composeDetailRows(const MediaItem& item, const QTimeZone& zone = QTimeZone::systemTimeZone());

// A stored place as the panel names it: its display name when it has one, else its name, and
// its country after ", " when that adds something ("Lisbon, Portugal").
QString placeText(const LocationRecord& place);
// The rows with "Place" added before the coordinates (or, without them, before the dimensions
// or the indexing time); the rows as they are when there is no place.
std::vector<DetailRow> withPlace(std::vector<DetailRow> rows, const std::optional<QString>& place);
// The rows with "Devices" (where else the item is, as a handed-over photo's results say) added
// last; the rows as they are without it.
std::vector<DetailRow> withDevices(std::vector<DetailRow> rows, const std::optional<QString>& devices);

// The panel's title: the day it was taken ("Dec 22, 2024"), with the place after " · " when
// known. Without a date: "Photo" or "Video" for a photo-library item, else the file name.
QString panelTitle(const MediaItem& item, const std::optional<QString>& place = std::nullopt,
                   const QTimeZone& zone = QTimeZone::systemTimeZone());
// The quiet line under a dated title: the file name; none for a photo-library item, or when the
// title is the file name already.
std::optional<QString> panelFileLine(const MediaItem& item, const QTimeZone& zone = QTimeZone::systemTimeZone());
// "(1 segment)", "(2 segments)".
QString segmentCountText(qsizetype count);

}  // namespace zentu::media_detail
