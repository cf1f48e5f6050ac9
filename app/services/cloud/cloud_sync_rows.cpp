// SPDX-License-Identifier: GPL-3.0-or-later
// The cloud media row: one item as the cloud stores it, 36 keys in a fixed order, every key
// present and absent values as null.

#include "app/services/cloud/cloud_sync_service.h"

#include "app/services/ingest/thumbnail_service.h"
#include "app/services/library/database_service.h"
#include "app/services/library/stored_capture_kind.h"
#include "shared/json_depth.h"

namespace zentu {
namespace {

using Json = model_json::Json;

// Turns one media item into the JSON row the cloud receives, or into a short text that says why it
// is skipped. The requirements are checked first, in order: id, embedding, thumbnail path,
// thumbnail bytes, scan folder; the first one missing decides the reason. Only then are places,
// fingerprint, identifier and caption read, and what is absent there becomes null through orNull
// instead of holding the row back.
template <typename T>
Json orNull(const std::optional<T>& value) {
  if (!value) return nullptr;
  if constexpr (std::is_same_v<T, QString>) {
    return value->toStdString();
  } else {
    return *value;
  }
}

// The stored dominant-colours text as a list of texts; null when it is not a JSON array.
Json dominantColors(const std::optional<QString>& stored) {
  if (!stored || stored->isEmpty()) return nullptr;
  const std::string text = stored->toStdString();
  // Checked before parsing, so that neither the parser nor dump below meets deeper nesting than
  // the limit.
  if (!jsonTextNestsWithin(text)) return nullptr;
  // With exceptions off, malformed text gives a value that is not an array, and the next line
  // turns it into null.
  const Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_array()) return nullptr;
  Json colors = Json::array();
  for (const Json& element : parsed) {
    // Elements that are not strings are kept as their JSON text: ["#aabbcc", 12] becomes
    // ["#aabbcc", "12"].
    colors.push_back(element.is_string() ? element.get<std::string>() : element.dump());
  }
  return colors;
}

}  // namespace

// The item comes by value, so the coroutine owns it across the wait for the thumbnail; the
// metadata reference taken later points into this copy.
QCoro::Task<CloudMediaRowOrSkip> CloudSyncService::buildRowFor(MediaItem item) {
  if (!item.id) co_return QStringLiteral("no_id");
  const qint64 mediaId = *item.id;
  // Looked up for the current model only: an item embedded by another model alone counts as
  // missing its embedding.
  const std::optional<EmbeddingRecord> embedding = _database.getEmbedding(mediaId, _modelId);
  if (!embedding) co_return QStringLiteral("missing_embedding");
  if (!item.thumbnailPath || item.thumbnailPath->isEmpty()) co_return QStringLiteral("missing_thumbnail");
  std::optional<QByteArray> thumbnail;
  try {
    std::optional<QByteArray> read = co_await _thumbnails.readDisplayThumbnail(*item.thumbnailPath);
    thumbnail = std::move(read);
  } catch (const std::exception&) {
    // A read that throws and one that returns nothing end in the same skip reason, so one bad
    // thumbnail does not throw out of this call.
    thumbnail.reset();
  }
  if (!thumbnail) co_return QStringLiteral("thumbnail_unreadable");
  // The row carries the scan folder the file belongs to, so a file that matches none cannot be
  // described and is skipped.
  const std::optional<QString> folder = _database.resolveScanFolderPath(item.filePath);
  if (!folder) co_return QStringLiteral("no_scan_folder_match");

  const std::vector<LocationRecord> places = _database.getLocationsForMedia(mediaId);
  const MediaFingerprint fingerprint = _database.getMediaFingerprint(mediaId);
  const std::optional<QString> cloudIdentifier = _database.getMediaCloudIdentifier(mediaId);
  const std::optional<QString> caption = _database.getCaption(mediaId);
  const PhotoMetadata& m = item.metadata;

  Json embeddingValues = Json::array();
  for (const float value : embedding->vector) embeddingValues.push_back(value);

  Json row = Json::object();
  row["file_hash"] = item.fileHash.toStdString();
  row["file_path"] = item.filePath.toStdString();
  row["folder_path"] = folder->toStdString();
  row["file_extension"] = orNull(m.fileExtension);
  // The capture's wall clock in Unix seconds read as if UTC, for a photo (its EXIF time) as
  // before and now for a video too, whose recording instant it used to be.
  row["date_taken"] = orNull(m.dateTaken);
  row["file_created_at"] = orNull(m.fileCreatedAt);
  row["file_modified_at"] = orNull(m.fileModifiedAt);
  row["latitude"] = orNull(m.latitude);
  row["longitude"] = orNull(m.longitude);
  row["altitude"] = orNull(m.altitude);
  row["camera_make"] = orNull(m.cameraMake);
  row["camera_model"] = orNull(m.cameraModel);
  row["lens_model"] = orNull(m.lensModel);
  row["focal_length"] = orNull(m.focalLength);
  row["aperture"] = orNull(m.aperture);
  row["iso"] = orNull(m.iso);
  row["shutter_speed"] = orNull(m.shutterSpeed);
  row["flash_fired"] = orNull(m.flashFired);
  row["orientation"] = orNull(m.orientation);
  row["original_width"] = orNull(m.originalWidth);
  row["original_height"] = orNull(m.originalHeight);
  row["aspect_ratio"] = orNull(m.aspectRatio);
  row["file_size"] = orNull(m.fileSize);
  row["blur_score"] = orNull(m.blurScore);
  row["dominant_colors"] = dominantColors(m.dominantColors);
  row["caption"] = orNull(caption);
  row["embedding"] = std::move(embeddingValues);
  row["model_id"] = embedding->modelId.toStdString();
  // Base64 writes four characters for every three bytes: a 30,000-byte thumbnail takes 40,000
  // characters of the row.
  row["thumbnail_b64"] = thumbnail->toBase64().toStdString();
  // The row has room for one place, so only the first of the list is sent. Its name and country
  // come from the same record, and the country may be null beside a name.
  row["location_name"] = places.empty() ? Json(nullptr) : Json(places.front().name.toStdString());
  row["location_country"] = places.empty() ? Json(nullptr) : orNull(places.front().country);
  row["device_id"] = _deviceId().toStdString();
  row["phash"] = orNull(fingerprint.phash);
  row["exif_key"] = orNull(fingerprint.exifKey);
  row["cloud_identifier"] = orNull(cloudIdentifier);
  row["capture_kind"] = storedCaptureKind(item).toStdString();
  co_return row;
}

}  // namespace zentu
