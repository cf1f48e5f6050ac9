// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The model roles a PhotoGridView reads. The first three are the numbers every photo model of
// the program already answers; the others sit apart from each model's own roles.

#include <Qt>

namespace zentu::photo_grid {

enum Role : int {
  MediaIdRole = Qt::UserRole + 1,  // qint64, or invalid for an item not stored
  ThumbnailPathRole,               // QString, empty without one
  IsVideoRole,                     // bool
  // true for a row whose item is not read yet: the tile is a placeholder.
  PlaceholderRole = Qt::UserRole + 64,
  DurationTextRole,  // QString "m:ss", empty unless a video with a duration
  DateTextRole,      // QString: the item's date as a tile's accessible text
};

}  // namespace zentu::photo_grid
