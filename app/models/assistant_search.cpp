// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/models/assistant_search.h"

#include "app/models/device_platform.h"

#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>

namespace zentu {
namespace {

using model_json::Json;
using model_json::member;

// For members that may be missing: without a text form the field becomes empty and the record is
// still read.
QString textFormOrEmpty(const Json& value) { return model_json::textForm(value).value_or(QString()); }

// The length is passed along because a string_view need not end in a null character.
QString keyName(std::string_view key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }

// The message names the JSON type found, such as "string", and leaves the value itself out.
[[noreturn]] void throwNotANumber(std::string_view key, const Json& value) {
  throw JsonTypeError(QStringLiteral("\"%1\" must be a number or null, not %2")
                          .arg(keyName(key), QString::fromUtf8(value.type_name())).toStdString());
}

// Null gives no hash and any other non-number throws. An unsigned 18446744073709551615 has all 64
// bits set and so becomes -1; converting it by value would not fit the signed range.
std::optional<qint64> readHash(const Json& object) {
  const Json& value = member(object, "phash");
  if (value.is_null()) return std::nullopt;
  if (!value.is_number()) throwNotANumber("phash", value);
  // A hash is a bit pattern: another device may write it unsigned, which is the same 64 bits.
  if (value.is_number_unsigned()) return std::bit_cast<qint64>(value.get<std::uint64_t>());
  return model_json::truncatedInteger(value);
}

// A platform of kind "other" has no noun to follow "your", so it gets a phrase of its own.
QString _platformPhrase(const QString& platform) {
  if (device_platform::kindOf(platform) == device_platform::Kind::other) return QStringLiteral("another device");
  return QStringLiteral("your ") + device_platform::deviceNoun(platform);
}

QString _joinPhrases(const std::vector<QString>& phrases) {
  if (phrases.empty()) return QString();
  if (phrases.size() == 1) return phrases.front();
  if (phrases.size() == 2) return phrases[0] + QStringLiteral(" and ") + phrases[1];
  QString joined;
  // Joins all but the last phrase, which the return adds: A, B and C give "A, B" here and then "A,
  // B, and C".
  for (size_t i = 0; i + 1 < phrases.size(); ++i) {
    if (i > 0) joined += QStringLiteral(", ");
    joined += phrases[i];
  }
  return joined + QStringLiteral(", and ") + phrases.back();
}

}  // namespace

AvailabilityDevice AvailabilityDevice::fromJson(const Json& value) {
  AvailabilityDevice device;
  device.deviceId = textFormOrEmpty(member(value, "device_id"));
  device.platform = textFormOrEmpty(member(value, "platform"));
  // Stricter than the two fields above: a display_name of the wrong type throws, and the error
  // passes through each enclosing fromJson.
  device.displayName = model_json::strictText(value, "display_name");
  return device;
}

PhotoAvailability PhotoAvailability::fromJson(const Json& value) {
  PhotoAvailability availability;
  availability.logicalPhotoId = model_json::strictText(value, "logical_photo_id");
  const Json& devices = member(value, "devices");
  if (devices.is_array()) {
    for (const Json& device : devices) {
      // Elements that are not objects are skipped, so the result may hold fewer devices than the
      // list, or none.
      if (device.is_object()) availability.devices.push_back(AvailabilityDevice::fromJson(device));
    }
  }
  return availability;
}

PhotoFingerprint PhotoFingerprint::fromJson(const Json& value) {
  PhotoFingerprint fingerprint;
  fingerprint.phash = readHash(value);
  fingerprint.exifKey = model_json::strictText(value, "exif_key");
  return fingerprint;
}

Json PhotoFingerprint::toJson() const {
  Json object = Json::object();
  // Both keys are written even when absent, as null, which reads back as nothing. A hash that
  // arrived unsigned goes out in its signed form.
  object["phash"] = phash ? Json(*phash) : Json();
  object["exif_key"] = exifKey ? model_json::textValue(*exifKey) : Json();
  return object;
}

// Strictness differs by field: tool_name and created_at fall back to empty, a container of the
// wrong type counts as empty, but a query_text or result_count of the wrong type throws. An error
// inside one nested entry discards the whole search.
AssistantSearch AssistantSearch::fromJson(const Json& value) {
  AssistantSearch search;
  search.toolName = textFormOrEmpty(member(value, "tool_name"));
  search.queryText = model_json::strictText(value, "query_text");

  const Json& count = member(value, "result_count");
  // A count sent as text, such as "5", throws and is not converted; null passes and is covered by
  // the fallback to 0.
  if (!count.is_null() && !count.is_number()) throwNotANumber("result_count", count);
  search.resultCount = model_json::truncatedInteger(count).value_or(0);

  search.createdAt = textFormOrEmpty(member(value, "created_at"));

  const Json& hashes = member(value, "file_hashes");
  if (hashes.is_array()) {
    for (const Json& hash : hashes) {
      // Dropping other types shifts the positions after them, which does no harm to the two maps
      // below, as they are keyed by hash.
      if (hash.is_string()) search.fileHashes.push_back(model_json::toQString(hash));
    }
  }

  const Json& availability = member(value, "availability");
  if (availability.is_object()) {
    for (const auto& [hash, entry] : availability.items()) {
      if (entry.is_object()) search.availability[QString::fromStdString(hash)] = PhotoAvailability::fromJson(entry);
    }
  }

  const Json& fingerprints = member(value, "fingerprints");
  if (fingerprints.is_object()) {
    for (const auto& [hash, entry] : fingerprints.items()) {
      if (entry.is_object()) search.fingerprints[QString::fromStdString(hash)] = PhotoFingerprint::fromJson(entry);
    }
  }
  return search;
}

QString deviceLabel(const AvailabilityDevice& device) {
  // Trimmed first, so a name of only spaces counts as missing and the platform phrase is used.
  const QString name = device.displayName.value_or(QString()).trimmed();
  return name.isEmpty() ? _platformPhrase(device.platform) : name;
}

// The wording takes for granted that the photo is on this device; the list is not checked for it.
// With this device, one named Laptop and an unnamed one of kind "other", the badge reads "On this
// device and Laptop and another device".
std::optional<QString> availabilityBadge(const std::optional<PhotoAvailability>& availability,
                                         const QString& thisDeviceId) {
  if (!availability) return std::nullopt;
  std::vector<QString> labels;
  for (const AvailabilityDevice& device : availability->devices) {
    if (device.deviceId != thisDeviceId) labels.push_back(deviceLabel(device));
  }
  // No badge when the photo is listed on no device but this one.
  if (labels.empty()) return std::nullopt;
  return QStringLiteral("On this device and ") + _joinPhrases(labels);
}

}  // namespace zentu
