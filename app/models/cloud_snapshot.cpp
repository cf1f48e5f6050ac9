// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/models/cloud_snapshot.h"

#include <nlohmann/json.hpp>

namespace zentu {
namespace {

using model_json::Json;
using model_json::textValue;

// Starting from Json::array() matters for an empty list: it is written as [], where a default Json
// would stay null.
Json jsonTexts(const QStringList& texts) {
  Json array = Json::array();
  for (const QString& text : texts) array.push_back(textValue(text));
  return array;
}

// Tests presence, not content: an absent text becomes null and its key stays in the object, while
// a present but empty one still goes through textValue.
Json textOrNull(const std::optional<QString>& text) { return text ? textValue(*text) : Json(nullptr); }

// Needs an Entry with its own toJson(). FaceClusterSnapshotEntry has none, so
// OrganizationSnapshot::toJson loops over the people itself.
template <typename Entry>
Json arrayOf(const std::vector<Entry>& entries) {
  Json array = Json::array();
  for (const Entry& entry : entries) array.push_back(entry.toJson());
  return array;
}

}  // namespace

Json faceClusterSnapshotJson(const FaceClusterSnapshotEntry& entry) {
  Json object = Json::object();
  object["local_cluster_id"] = entry.localClusterId;
  object["name"] = textOrNull(entry.name);
  object["photo_count"] = entry.photoCount;
  object["hidden"] = entry.hidden;
  object["member_file_hashes"] = jsonTexts(entry.memberFileHashes);
  return object;
}

Json TripSnapshotEntry::toJson() const {
  Json object = Json::object();
  object["local_trip_id"] = localTripId;
  // The name is no optional here, so a trip without one passes its empty text to textValue and not
  // to textOrNull, as a person's name does.
  object["name"] = textValue(name);
  object["start_date"] = startDate;
  object["end_date"] = endDate;
  object["photo_count"] = photoCount;
  object["member_file_hashes"] = jsonTexts(memberFileHashes);
  return object;
}

Json EntityClusterSnapshotEntry::toJson() const {
  Json object = Json::object();
  object["local_cluster_id"] = localClusterId;
  object["entity_type"] = textValue(entityType);
  object["canonical_name"] = textValue(canonicalName);
  object["display_name"] = textOrNull(displayName);
  object["photo_count"] = photoCount;
  object["member_file_hashes"] = jsonTexts(memberFileHashes);
  return object;
}

Json RelationshipSnapshotEntry::toJson() const {
  Json object = Json::object();
  object["relationship"] = textValue(relationship);
  object["source_type"] = textValue(sourceType);
  object["source_local_id"] = sourceLocalId;
  object["target_type"] = textValue(targetType);
  object["target_local_id"] = targetLocalId;
  // An unset strength is written as null, which keeps it apart from a measured 0.
  object["strength"] = strength ? Json(*strength) : Json(nullptr);
  return object;
}

Json OrganizationSnapshot::toJson() const {
  Json faces = Json::array();
  for (const FaceClusterSnapshotEntry& entry : faceClusters) faces.push_back(faceClusterSnapshotJson(entry));
  Json object = Json::object();
  object["face_clusters"] = std::move(faces);
  object["trips"] = arrayOf(trips);
  object["entity_clusters"] = arrayOf(entityClusters);
  object["relationships"] = arrayOf(relationships);
  return object;
}

// The keys must stay the same as those OrganizationSnapshot::toJson writes. The first array with
// an element decides: with one trip and no people, the loop returns false at "trips". A member
// that is not an array counts as empty.
bool isEmptyOrganizationSnapshot(const Json& snapshot) {
  for (const char* key : {"face_clusters", "trips", "entity_clusters", "relationships"}) {
    const Json& list = model_json::member(snapshot, key);
    if (list.is_array() && !list.empty()) return false;
  }
  return true;
}

}  // namespace zentu
