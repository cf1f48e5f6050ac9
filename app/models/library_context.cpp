// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/models/library_context.h"

#include <nlohmann/json.hpp>

namespace zentu {
namespace {

using model_json::Json;
using model_json::textValue;

// The early return comes before `object[key]` because the subscript alone would insert a null
// member under that key.
void putTexts(Json& object, const char* key, const std::vector<QString>& texts) {
  if (texts.empty()) return;
  Json array = Json::array();
  for (const QString& text : texts) array.push_back(textValue(text));
  object[key] = std::move(array);
}

// Only presence is tested, so a text that is present but empty is still written, as "".
void putText(Json& object, const char* key, const std::optional<QString>& text) {
  if (text) object[key] = textValue(*text);
}

// Works for any record with a const toJson() that gives a Json value; the array keeps the order of
// the list.
template <typename Record>
void putObjects(Json& object, const char* key, const std::vector<Record>& records) {
  if (records.empty()) return;
  Json array = Json::array();
  for (const Record& record : records) array.push_back(record.toJson());
  object[key] = std::move(array);
}

}  // namespace

Json TripSummary::toJson() const {
  Json object = Json::object();
  object["id"] = id;
  object["name"] = textValue(name);
  // Dates stay whole Unix seconds here, unlike the ISO texts of earliest_date and latest_date.
  object["start_date"] = startDate;
  object["end_date"] = endDate;
  return object;
}

Json EntityClusterRef::toJson() const {
  Json object = Json::object();
  object["id"] = id;
  object["label"] = textValue(label);
  // A cluster 7 labelled "dog" with count 0 gives {"id":7,"label":"dog"}; with count 3,
  // "photo_count":3 follows.
  if (photoCount > 0) object["photo_count"] = photoCount;
  return object;
}

// The ordered object writes members as they were first inserted, so the sequence of these
// statements is the member order of the document.
Json LibraryContext::toJson() const {
  Json object = Json::object();
  object["has_gps_data"] = hasGpsData;
  object["total_photos"] = totalPhotos;
  putTexts(object, "camera_makes", cameraMakes);
  putTexts(object, "camera_models", cameraModels);
  putTexts(object, "lens_models", lensModels);
  putTexts(object, "file_extensions", fileExtensions);
  putText(object, "earliest_date", earliestDate);
  putText(object, "latest_date", latestDate);
  putTexts(object, "face_people_names", facePeopleNames);
  putObjects(object, "trips", trips);
  putObjects(object, "top_entity_clusters", topEntityClusters);
  // Codes and names pair up by position across two separate arrays, so filtering or sorting one
  // alone would mismatch them.
  putTexts(object, "resolved_country_codes", resolvedCountryCodes);
  putTexts(object, "resolved_country_names", resolvedCountryNames);
  putTexts(object, "resolved_cities", resolvedCities);
  return object;
}

}  // namespace zentu
