// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Searches that AI assistants ran over the library, as the cloud lists them: which tool, which
// query, which photos (by file hash), on which of the user's devices each photo is, and a
// perceptual fingerprint of each. Also the phrases that tell on which other devices a photo is.

#include "app/models/json_reading.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <vector>

namespace zentu {

// One device of the user's account that holds a photo.
struct AvailabilityDevice {
  QString deviceId;
  QString platform;  // "macos", "windows", "linux", "ios", "android" or another word
  std::optional<QString> displayName;

  // Ids and platforms are read in their text form (empty when absent); a display name that is
  // neither text nor null throws JsonTypeError.
  static AvailabilityDevice fromJson(const model_json::Json& value);
  bool operator==(const AvailabilityDevice&) const = default;
};

// On which devices of the account one logical photo is.
struct PhotoAvailability {
  std::optional<QString> logicalPhotoId;
  std::vector<AvailabilityDevice> devices;

  // A logical photo id that is neither text nor null throws JsonTypeError; devices that are
  // not objects are skipped.
  static PhotoAvailability fromJson(const model_json::Json& value);
  bool operator==(const PhotoAvailability&) const = default;
};

// The perceptual hash of a photo's display thumbnail and its EXIF natural key, as media rows
// store them. The hash is a signed 64-bit integer (two's complement).
struct PhotoFingerprint {
  std::optional<qint64> phash;
  std::optional<QString> exifKey;

  // A hash written as an unsigned 64-bit number (above the signed range) is taken as the same
  // bit pattern. A real is truncated; a real outside the 64-bit range reads as no hash. A hash
  // that is no number, or a key that is no text, throws JsonTypeError (null is accepted).
  static PhotoFingerprint fromJson(const model_json::Json& value);
  // {"phash": integer or null, "exif_key": text or null}
  model_json::Json toJson() const;
  bool operator==(const PhotoFingerprint&) const = default;
};

struct AssistantSearch {
  QString toolName;
  std::optional<QString> queryText;
  qint64 resultCount = 0;
  QString createdAt;  // the cloud's ISO-8601 text, never parsed here
  std::vector<QString> fileHashes;
  std::map<QString, PhotoAvailability> availability;  // by file hash
  std::map<QString, PhotoFingerprint> fingerprints;   // by file hash

  // Tolerant about lists and maps (wrong kinds read as empty, odd elements are dropped);
  // throws JsonTypeError for a query text that is neither text nor null, a result count that is
  // neither number nor null, and the strict fields of the nested records.
  static AssistantSearch fromJson(const model_json::Json& value);
  bool operator==(const AssistantSearch&) const = default;
};

// The result of a fingerprint look-up: a media row and how many bits of its hash differ.
struct FingerprintMatch {
  int distance = 0;
  qint64 id = 0;
  bool operator==(const FingerprintMatch&) const = default;
};

// The device's display name without surrounding white space when that is not empty, else a
// phrase for its platform ("your PC", "your Mac", ..., "another device").
QString deviceLabel(const AvailabilityDevice& device);

// "On this device and " followed by the labels of the devices other than this one, joined as
// in "a", "a and b", "a, b, and c"; absent when no other device holds the photo.
std::optional<QString> availabilityBadge(const std::optional<PhotoAvailability>& availability,
                                         const QString& thisDeviceId);

}  // namespace zentu
