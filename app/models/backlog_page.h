// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A backlog read a page at a time, newest first, then by id: each page starts after the place
// where the last one ended, so that a walk never reads again what it has passed.

#include <QtGlobal>

#include <optional>
#include <vector>

namespace zentu {

// An item's place in that order: its order key (the first of its taken, created, modified and
// indexed times) and its id.
struct BacklogCursor {
  qint64 orderKey = 0;
  qint64 id = 0;
  bool operator==(const BacklogCursor&) const = default;
};

// An item of the place backlog with the position it is named from.
struct PositionedItem {
  qint64 id = 0;
  double latitude = 0;
  double longitude = 0;
  bool operator==(const PositionedItem&) const = default;
};

// A video dated on the computer's clock, waiting for the zone of its position.
struct VideoAwaitingZone {
  qint64 id = 0;
  // Its recording instant, Unix seconds; absent when it or the position went missing, and the
  // video has nothing to be dated from but the computer's clock.
  std::optional<qint64> utc;
  double latitude = 0;
  double longitude = 0;
  bool operator==(const VideoAwaitingZone&) const = default;
};

struct PlaceBacklogPage {
  std::vector<PositionedItem> items;
  std::optional<BacklogCursor> last;  // absent when the page is empty
};

}  // namespace zentu
