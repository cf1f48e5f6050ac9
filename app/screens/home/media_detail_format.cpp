// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/media_detail_format.h"

#include <algorithm>

#include <QDateTime>
#include <QLocale>
#include <QStringList>

namespace zentu::media_detail {
namespace {

// Turns an item's metadata into the texts of a detail panel: a title, a file line and labelled
// rows. Each compose function returns none when it has nothing to show, and composeDetailRows
// leaves that row out. withPlace and withDevices then add to the finished list, withPlace finding
// its position by the labels composeDetailRows wrote, so those labels must change together.
// takenAt picks the date for the rows, the title and the file line alike. No state is kept between
// calls.
const QString kPartSeparator = QStringLiteral(" · ");

// Numbers are written the same whatever the user's locale: a point and no grouping.
QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

// None rather than an empty text, so that callers can drop the whole row.
std::optional<QString> joined(const QStringList& parts) {
  if (parts.isEmpty()) return std::nullopt;
  return parts.join(kPartSeparator);
}

// A missing text and a blank one both become empty, so callers need a single test.
QString trimmed(const std::optional<QString>& text) { return text ? text->trimmed() : QString(); }

}  // namespace

// Takes both kinds of separator, whichever comes last, on any platform. A path without one is
// returned whole; one that ends in a separator gives an empty name.
QString basename(const QString& path) {
  const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  return cut < 0 ? path : path.mid(cut + 1);
}

// Units step by 1024: 1536 bytes read "1.5 KB" and 5,242,880 read "5.0 MB". Gigabytes get a second
// decimal.
QString humanFileSize(qint64 bytes) {
  constexpr qint64 kKiB = 1024;
  constexpr qint64 kMiB = kKiB * 1024;
  constexpr qint64 kGiB = kMiB * 1024;
  if (bytes < kKiB) return QString::number(bytes) + QStringLiteral(" B");
  if (bytes < kMiB) return fixed(static_cast<double>(bytes) / kKiB, 1) + QStringLiteral(" KB");
  if (bytes < kGiB) return fixed(static_cast<double>(bytes) / kMiB, 1) + QStringLiteral(" MB");
  return fixed(static_cast<double>(bytes) / kGiB, 2) + QStringLiteral(" GB");
}

QString trimZero(double value) {
  QString text = fixed(value, 2);
  // Tested before the single zero, or 50 would end as "50.0". So 50 gives "50", 2.8 gives "2.8"
  // and 1.25 stays whole.
  if (text.endsWith(QStringLiteral(".00"))) {
    text.chop(3);
  } else if (text.endsWith(u'0')) {
    text.chop(1);
  }
  return text;
}

QString formatDateTime(qint64 unixSeconds, const QTimeZone& zone) {
  const QDateTime time = QDateTime::fromSecsSinceEpoch(unixSeconds, zone);
  // The locale is fixed so that the digits do not follow the user's settings.
  return QLocale(QLocale::English, QLocale::UnitedStates).toString(time, QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Minutes are not carried into hours and part seconds are cut: 3,725,000 ms read "62:05".
QString formatMmSs(qint64 milliseconds) {
  const qint64 minutes = milliseconds / 60'000;
  const qint64 seconds = (milliseconds % 60'000) / 1000;
  return QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
}

// The maker is compared without regard to case, and the model is then shown as written. A lens
// alone is enough for a row.
std::optional<QString> composeCamera(const PhotoMetadata& metadata) {
  const QString make = trimmed(metadata.cameraMake);
  const QString model = trimmed(metadata.cameraModel);
  QStringList parts;
  if (!model.isEmpty()) {
    // Many cameras repeat the maker in the model name ("Canon" / "Canon EOS R5").
    if (make.isEmpty() || model.toLower().startsWith(make.toLower())) {
      parts << model;
    } else {
      parts << make + u' ' + model;
    }
  } else if (!make.isEmpty()) {
    parts << make;
  }
  const QString lens = trimmed(metadata.lensModel);
  if (!lens.isEmpty()) parts << lens;
  return joined(parts);
}

std::optional<QString> composeCameraSettings(const PhotoMetadata& metadata) {
  QStringList parts;
  if (metadata.iso) parts << QStringLiteral("ISO ") + QString::number(*metadata.iso);
  if (metadata.aperture) parts << QStringLiteral("f/") + trimZero(*metadata.aperture);
  const QString shutter = trimmed(metadata.shutterSpeed);
  // The unit is added only where the text lacks it: "1/250" and "1/250s" both read "1/250s".
  if (!shutter.isEmpty()) parts << (shutter.endsWith(u's') ? shutter : shutter + u's');
  if (metadata.focalLength) parts << trimZero(*metadata.focalLength) + QStringLiteral("mm");
  return joined(parts);
}

std::optional<QString> composeLocation(const PhotoMetadata& metadata) {
  // One coordinate alone places nothing, nor does an altitude without them. A coordinate of 0 is a
  // real one: only presence is tested.
  if (!metadata.latitude || !metadata.longitude) return std::nullopt;
  QString text = fixed(*metadata.latitude, 5) + QStringLiteral(", ") + fixed(*metadata.longitude, 5);
  if (metadata.altitude) text += kPartSeparator + fixed(*metadata.altitude, 0) + QStringLiteral("m");
  return text;
}

// A width without a height is left out, but the size and extension still show: 4000 by 3000,
// 2,621,440 bytes and "jpg" give "4000 × 3000 · 2.5 MB · JPG".
std::optional<QString> composeDimensions(const PhotoMetadata& metadata) {
  QStringList parts;
  if (metadata.originalWidth && metadata.originalHeight) {
    parts << QString::number(*metadata.originalWidth) + QStringLiteral(" × ") + QString::number(*metadata.originalHeight);
  }
  if (metadata.fileSize) parts << humanFileSize(*metadata.fileSize);
  const QString extension = metadata.fileExtension.value_or(QString());
  if (!extension.isEmpty()) parts << extension.toUpper();
  return joined(parts);
}

namespace {

// The capture time when the camera wrote one; otherwise the file's own times stand in.
// The capture time reads as the wall clock where it was taken (stored as if UTC); a file's
// time is an instant, read on the computer's clock.
std::optional<QDateTime> takenAt(const PhotoMetadata& metadata, const QTimeZone& zone) {
  if (metadata.dateTaken) return QDateTime::fromSecsSinceEpoch(*metadata.dateTaken, QTimeZone::utc());
  std::optional<qint64> file = metadata.fileCreatedAt;
  if (!file) file = metadata.fileModifiedAt;
  if (!file) return std::nullopt;
  return QDateTime::fromSecsSinceEpoch(*file, zone);
}

}  // namespace

std::vector<DetailRow> composeDetailRows(const MediaItem& item, const QTimeZone& zone) {
  const PhotoMetadata& metadata = item.metadata;
  std::vector<DetailRow> rows;
  if (const auto taken = takenAt(metadata, zone)) {
    // The time's own zone is passed, not `zone`: a capture time of 12:00 held as UTC would read
    // 14:00 on a computer two hours ahead.
    rows.push_back({QStringLiteral("Date taken"), formatDateTime(taken->toSecsSinceEpoch(), taken->timeZone())});
  }
  if (auto camera = composeCamera(metadata)) rows.push_back({QStringLiteral("Camera"), *camera});
  if (auto settings = composeCameraSettings(metadata)) rows.push_back({QStringLiteral("Settings"), *settings});
  if (auto location = composeLocation(metadata)) rows.push_back({QStringLiteral("Location"), *location});
  if (auto dimensions = composeDimensions(metadata)) rows.push_back({QStringLiteral("Dimensions"), *dimensions});
  // Added for every item, so the list is never empty and withPlace has a label to stop at.
  rows.push_back({QStringLiteral("Indexed"), formatDateTime(item.indexedAt, zone)});
  return rows;
}

QString panelTitle(const MediaItem& item, const std::optional<QString>& place, const QTimeZone& zone) {
  if (const auto taken = takenAt(item.metadata, zone)) {
    QString title = QLocale(QLocale::English, QLocale::UnitedStates).toString(taken->date(), QStringLiteral("MMM d, yyyy"));
    if (place && !place->isEmpty()) title += QStringLiteral(" \u00b7 ") + *place;
    return title;
  }
  // Without any date, such an item is titled by its media type instead of its path's file name.
  if (item.source == QStringLiteral("photokit")) {
    return item.mediaType == QStringLiteral("video") ? QStringLiteral("Video") : QStringLiteral("Photo");
  }
  return basename(item.filePath);
}

// The file name gets a line only when the title is a date; otherwise panelTitle already shows it
// and it would appear twice.
std::optional<QString> panelFileLine(const MediaItem& item, const QTimeZone& zone) {
  if (item.source == QStringLiteral("photokit") || !takenAt(item.metadata, zone)) return std::nullopt;
  return basename(item.filePath);
}

QString segmentCountText(qsizetype count) {
  return QStringLiteral("(%1 %2)").arg(count).arg(count == 1 ? QStringLiteral("segment") : QStringLiteral("segments"));
}

// A display name that is not blank wins. Otherwise a country equal to the name is not repeated:
// "Singapore" in "singapore" gives "Singapore". With only one of the two, that one stands alone.
QString placeText(const LocationRecord& place) {
  if (place.displayName && !place.displayName->trimmed().isEmpty()) return place.displayName->trimmed();
  const QString name = place.name.trimmed();
  const QString country = place.country.value_or(QString()).trimmed();
  if (country.isEmpty() || country.compare(name, Qt::CaseInsensitive) == 0) return name;
  if (name.isEmpty()) return country;
  return name + QStringLiteral(", ") + country;
}

std::vector<DetailRow> withPlace(std::vector<DetailRow> rows, const std::optional<QString>& place) {
  if (!place || place->isEmpty()) return rows;
  // Stops at the first of the three labels present, so the place comes after the date, camera and
  // settings even when the item has no location row. With none of them it goes last.
  auto before = std::find_if(rows.begin(), rows.end(), [](const DetailRow& row) {
    return row.label == QStringLiteral("Location") || row.label == QStringLiteral("Dimensions") ||
           row.label == QStringLiteral("Indexed");
  });
  rows.insert(before, DetailRow{QStringLiteral("Place"), *place});
  return rows;
}

// Goes after every row present. As withPlace searches by label, the two may be called in either
// order on the rows of composeDetailRows.
std::vector<DetailRow> withDevices(std::vector<DetailRow> rows, const std::optional<QString>& devices) {
  if (devices && !devices->isEmpty()) rows.push_back(DetailRow{QStringLiteral("Devices"), *devices});
  return rows;
}

}  // namespace zentu::media_detail
