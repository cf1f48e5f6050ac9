// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a word for photos adds to a reading, for the tables whose queries say "photos" beside what
// they test: the pictures taken, which are the still pictures without the screenshots.

#include "shared/query/query_plan.h"

#include <utility>

// A namespace of its own: the test programs are built as unity files.
namespace zentu::query::photo_reading {

// `filters` asked for with a word for photos. The word is read before any clause that leaves
// something out, so its screenshots come first among the exclusions.
inline StructuredFilters asPhotos(StructuredFilters filters) {
  StructuredFilters screenshots;
  screenshots.file.captureKind = "screenshot";
  filters.file.mediaType = "image";
  filters.exclusions.insert(filters.exclusions.begin(), std::move(screenshots));
  return filters;
}

}  // namespace zentu::query::photo_reading
