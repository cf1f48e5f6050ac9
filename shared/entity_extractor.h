// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Finds the typed things an English image caption names (animals, vehicles, food, places,
// objects, events, activities, people, brands) with fixed word and phrase lists. Pure: no
// state, no files, no store; callable from any thread.

#include "shared/entity_types.h"

#include <string_view>
#include <vector>

namespace zentu {

// The entities of one caption, in the order the lists and steps find them; each (type, text)
// pair at most once, the first finding winning. A blank caption gives none.
std::vector<ExtractedEntity> extractEntitiesFromCaption(std::string_view caption);

// The test every candidate passes before it is kept: trimmed, 1 to 64 UTF-16 code units, no
// control character below U+0020, at most 6 blank-separated parts, and at least 2 letters a-z
// making up at least 40 % of its length.
bool isPlausibleEntityText(std::string_view text);

}  // namespace zentu
