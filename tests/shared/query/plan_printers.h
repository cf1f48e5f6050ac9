// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Readable failure messages for the search plan's types: only the fields that are set.

#include "shared/query/query_plan.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zentu::query {

namespace printing {

// Writes a leading space, the name and the value, as in " isoMin=100", or nothing when the value
// is absent. The test is on the optional and not on what it holds, so a false that was set still
// appears, as " cameraKnown=0".
template <typename T>
void field(std::ostream& out, const char* name, const std::optional<T>& value) {
  if (value) out << ' ' << name << '=' << *value;
}

// More specialised than the overload above, so the compiler picks it for optional lists, which
// have no stream operator of their own. A list that is set but empty prints as "people=[]" and so
// differs from an absent one.
template <typename T>
void field(std::ostream& out, const char* name, const std::optional<std::vector<T>>& value) {
  if (!value) return;
  out << ' ' << name << "=[";
  for (std::size_t i = 0; i < value->size(); ++i) out << (i ? "," : "") << (*value)[i];
  out << ']';
}

// A plain list has no absent state, so an empty one counts as not set. The others are wrapped to
// reuse the bracket form above.
template <typename T>
void field(std::ostream& out, const char* name, const std::vector<T>& value) {
  if (value.empty()) return;
  field(out, name, std::optional<std::vector<T>>(value));
}

}  // namespace printing

// Found by GoogleTest through the namespace of the argument. It is inline because several test
// files include this header.
inline void PrintTo(const StructuredFilters& f, std::ostream* os) {
  using printing::field;
  std::ostream& out = *os;
  out << '{';
  field(out, "after", f.dateRange.after);
  field(out, "before", f.dateRange.before);
  field(out, "latitude", f.location.latitude);
  field(out, "longitude", f.location.longitude);
  field(out, "radiusKm", f.location.radiusKm);
  field(out, "countryCode", f.location.countryCode);
  field(out, "cityName", f.location.cityName);
  field(out, "positionKnown", f.location.known);
  field(out, "people", f.people.clusterNames);
  if (f.people.anyName) out << " anyName";
  if (f.people.only) out << " only";
  field(out, "tripId", f.trip.tripId);
  field(out, "entityClusters", f.entityClusters.clusterIds);
  field(out, "make", f.camera.make);
  field(out, "model", f.camera.model);
  field(out, "lens", f.camera.lensModel);
  field(out, "cameraKnown", f.camera.known);
  field(out, "phone", f.camera.phone);
  field(out, "isoMin", f.exposure.isoMin);
  field(out, "isoMax", f.exposure.isoMax);
  field(out, "apertureMin", f.exposure.apertureMin);
  field(out, "apertureMax", f.exposure.apertureMax);
  field(out, "focalMin", f.exposure.focalLengthMin);
  field(out, "focalMax", f.exposure.focalLengthMax);
  field(out, "blurMin", f.quality.blurScoreMin);
  field(out, "blurMax", f.quality.blurScoreMax);
  field(out, "extensions", f.file.extensions);
  field(out, "mediaType", f.file.mediaType);
  field(out, "captureKind", f.file.captureKind);
  field(out, "minWidth", f.file.minWidth);
  field(out, "minHeight", f.file.minHeight);
  field(out, "aspectMin", f.aspectRatio.min);
  field(out, "aspectMax", f.aspectRatio.max);
  field(out, "feeling", f.feelings.recognized);
  field(out, "transcript", f.transcript.searchTerms);
  field(out, "colors", f.color.colors);
  // Each excluded filter is a full set of filters, so the function calls itself and nests the
  // braces, as in "{ not{ mediaType=video } }". The alternatives below work the same way.
  for (const StructuredFilters& excluded : f.exclusions) {
    out << " not";
    PrintTo(excluded, os);
  }
  for (const StructuredFilters& alternative : f.alternatives) {
    out << " or";
    PrintTo(alternative, os);
  }
  out << " }";
}

inline void PrintTo(const SortSpec& sort, std::ostream* os) {
  // Indexed by the numeric value of sort.by, so the names must keep the order of the SortBy
  // enumerators, and a new enumerator needs its name here or the lookup leaves the array.
  static const char* const kBy[] = {"relevance", "blurScore", "date", "fileSize"};
  *os << kBy[static_cast<int>(sort.by)] << (sort.order == SortOrder::asc ? " asc" : " desc");
}

}  // namespace zentu::query
