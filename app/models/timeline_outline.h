// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The whole of one part of the library in its newest-first order, without its rows: how many
// items, how they fall into dated sections, and a key every so many rows, from which a read of
// rows at any position starts (a seek in the order's index, then a walk of fewer rows than the
// gap between two keys).

#include "app/models/library_part.h"

#include <QDate>
#include <QString>

#include <algorithm>
#include <optional>
#include <vector>

namespace zentu {

// What the timeline shows: one part of the library, and optionally one media type.
struct TimelineQuestion {
  LibraryPart part = LibraryPart::publicPart;
  // "image" or "video"; none: both.
  std::optional<QString> mediaType;
  bool operator==(const TimelineQuestion&) const = default;
};

// An item's place in the order: its capture time (capture, else file creation, else file
// modification; none for an item without any), then its indexing time, then its id, each
// descending.
struct TimelineKey {
  std::optional<qint64> time;
  qint64 indexedAt = 0;
  qint64 id = 0;
  bool operator==(const TimelineKey&) const = default;
};

enum class TimelineSpan { day, month };

struct TimelineSection {
  // The section's day, or the first day of its month; invalid for the items without any date.
  QDate date;
  qint64 firstRow = 0;
  qint64 rowCount = 0;
  bool operator==(const TimelineSection&) const = default;
};

struct TimelineOutline {
  qint64 count = 0;
  TimelineSpan span = TimelineSpan::day;
  std::vector<TimelineSection> sections;
  // marks[j] is the key of the row just before row (j + 1) * kTimelineMarkEvery.
  std::vector<TimelineKey> marks;
  bool operator==(const TimelineOutline&) const = default;
};

// A kept key every this many rows: a read at any position walks fewer index entries than this
// before its first row (well under a millisecond), while the keys of a million items take 24 KB.
inline constexpr qint64 kTimelineMarkEvery = 1000;

// Where a read of rows from `position` starts: after the key (none: from the first row), skipping
// `skip` rows.
struct TimelineStart {
  std::optional<TimelineKey> after;
  qint64 skip = 0;
};

inline TimelineStart timelineStartAt(const std::vector<TimelineKey>& marks, qint64 position) {
  const qint64 kept = std::min<qint64>(position / kTimelineMarkEvery, static_cast<qint64>(marks.size()));
  if (kept == 0) return {std::nullopt, position};
  return {marks[static_cast<size_t>(kept - 1)], position - kept * kTimelineMarkEvery};
}

}  // namespace zentu
