// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fixed word table that maps caption and query words to the canonical names of entity
// clusters ("puppies" and "labrador" to "dog"). Clustering and the look-up of clusters by the
// words of a query both read it, so the names they use agree.

#include "shared/entity_types.h"

#include <optional>
#include <string_view>
#include <unordered_map>

namespace zentu {

// Lower-case key (one word, or several separated by single spaces) to canonical name.
using EntitySynonymMap = std::unordered_map<std::string_view, std::string_view>;

// The map of one entity type; absent (nullptr) for the types that have none
// (personDescription and brand). Built once, on first use, and never changed.
const EntitySynonymMap* entitySynonyms(EntityType type);

// The canonical name of `key` under `type`; absent when the type has no map or the key is
// not in it. The key is compared as given: callers lower-case it first.
std::optional<std::string_view> entitySynonym(EntityType type, std::string_view key);

}  // namespace zentu
