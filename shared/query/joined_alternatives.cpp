// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/joined_alternatives.h"

#include "shared/query/date_stage.h"

#include <array>
#include <charconv>
#include <functional>

namespace zentu::query {
namespace {

// One kind of thing a part may name, with how to tell it is set and how to copy it over.
struct Dimension {
  std::function<bool(const StructuredFilters&)> isSet;
  std::function<void(const StructuredFilters&, StructuredFilters&)> copy;
};

const std::array<Dimension, 11>& dimensions() {
  static const std::array<Dimension, 11> all{{
      {[](const auto& f) { return f.dateRange != DateRangeFilter{}; }, [](const auto& from, auto& to) { to.dateRange = from.dateRange; }},
      {[](const auto& f) { return f.location != LocationFilter{}; }, [](const auto& from, auto& to) { to.location = from.location; }},
      {[](const auto& f) { return f.trip != TripFilter{}; }, [](const auto& from, auto& to) { to.trip = from.trip; }},
      {[](const auto& f) { return f.camera != CameraFilter{}; }, [](const auto& from, auto& to) { to.camera = from.camera; }},
      // A kind, a format and a capture kind are one thing said three ways ("videos", "mp4s",
      // "screenshots").
      {[](const auto& f) { return f.file != FileFilter{}; }, [](const auto& from, auto& to) { to.file = from.file; }},
      {[](const auto& f) { return f.quality != QualityFilter{}; }, [](const auto& from, auto& to) { to.quality = from.quality; }},
      {[](const auto& f) { return f.aspectRatio != AspectRatioFilter{}; },
       [](const auto& from, auto& to) { to.aspectRatio = from.aspectRatio; }},
      {[](const auto& f) { return f.entityClusters != EntityClustersFilter{}; },
       [](const auto& from, auto& to) { to.entityClusters = from.entityClusters; }},
      {[](const auto& f) { return f.feelings != FeelingsFilter{}; }, [](const auto& from, auto& to) { to.feelings = from.feelings; }},
      {[](const auto& f) { return f.transcript != TranscriptFilter{}; },
       [](const auto& from, auto& to) { to.transcript = from.transcript; }},
      {[](const auto& f) { return f.color != ColorFilter{}; }, [](const auto& from, auto& to) { to.color = from.color; }},
  }};
  return all;
}

// The year of a range that starts on the first of a month ("June 2019", "winter 2019", "March
// last year"), or nothing.
std::optional<int> yearOfMonths(const DateRangeFilter& range) {
  if (!range.after || !range.before || range.after->size() < 10 || range.after->compare(7, 3, "-01") != 0) return std::nullopt;
  int year = 0;
  const auto [end, error] = std::from_chars(range.after->data(), range.after->data() + 4, year);
  if (error != std::errc{} || end != range.after->data() + 4) return std::nullopt;
  return year;
}

// "May or June 2019", "winter or spring last year": the year said once after the last of months
// or seasons joined holds for each that names no year of its own.
std::vector<StructuredFilters> withTheYearSaidLast(std::vector<StructuredFilters> parts) {
  const std::optional<int> year = yearOfMonths(parts.back().dateRange);
  if (!year) return parts;
  for (StructuredFilters& part : parts) {
    DateRangeFilter& range = part.dateRange;
    if (!range.after && !range.before && !range.months.empty()) range = monthsInYear(range.months, *year);
  }
  return parts;
}

}  // namespace

std::optional<StructuredFilters> joinedAlternatives(const std::vector<StructuredFilters>& said) {
  // A part that is itself several things ("the 5D" of two models) is that many parts.
  std::vector<StructuredFilters> split;
  for (const StructuredFilters& part : said) {
    StructuredFilters own = part;
    own.alternatives.clear();
    if (own == StructuredFilters{} && !part.alternatives.empty()) {
      split.insert(split.end(), part.alternatives.begin(), part.alternatives.end());
    } else {
      split.push_back(part);
    }
  }
  if (split.size() < 2) return std::nullopt;
  const std::vector<StructuredFilters> parts = withTheYearSaidLast(split);
  // What a part leaves out goes with the kind it names ("photos" leave out the screenshots), and
  // an alternative cannot leave anything out: it holds for all when every part that names a kind
  // leaves out the same, and no other part leaves out anything else.
  std::vector<StructuredFilters> leftOut;
  for (const StructuredFilters& part : parts) {
    if (!part.exclusions.empty()) leftOut = part.exclusions;
  }
  for (const StructuredFilters& part : parts) {
    if (part == StructuredFilters{} || part.people != PeopleFilter{} || !part.alternatives.empty()) return std::nullopt;
    const bool namesAKind = part.file != FileFilter{};
    if ((namesAKind || !part.exclusions.empty()) && part.exclusions != leftOut) return std::nullopt;
  }
  StructuredFilters joined;
  joined.exclusions = std::move(leftOut);
  std::vector<const Dimension*> varying;
  for (const Dimension& dimension : dimensions()) {
    int naming = 0;
    const StructuredFilters* only = nullptr;
    for (const StructuredFilters& part : parts) {
      if (!dimension.isSet(part)) continue;
      ++naming;
      only = &part;
    }
    if (naming > 1) varying.push_back(&dimension);
    if (naming == 1) dimension.copy(*only, joined);
  }
  if (varying.empty()) return std::nullopt;
  for (const StructuredFilters& part : parts) {
    StructuredFilters alternative;
    for (const Dimension* dimension : varying) {
      if (dimension->isSet(part)) dimension->copy(part, alternative);
    }
    // A part that names none of the varying kinds leaves them open: then any item is one of them.
    if (alternative == StructuredFilters{}) return std::nullopt;
    joined.alternatives.push_back(std::move(alternative));
  }
  return joined;
}

std::vector<StructuredFilters> eachAlternative(const StructuredFilters& filters) {
  if (filters.alternatives.empty()) return {filters};
  std::vector<StructuredFilters> each;
  for (const StructuredFilters& alternative : filters.alternatives) {
    StructuredFilters one = filters;
    one.alternatives.clear();
    for (const Dimension& dimension : dimensions()) {
      if (dimension.isSet(alternative)) dimension.copy(alternative, one);
    }
    each.push_back(std::move(one));
  }
  return each;
}

}  // namespace zentu::query
