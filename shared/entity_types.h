// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The kinds of thing that captions name, and one such thing as found in a caption.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zentu {

// Declared in the order in which synonym look-ups try the types.
enum class EntityType { animal, vehicle, food, personDescription, placeDescription, object, activity, brand, event };

inline constexpr std::array<EntityType, 9> kEntityTypes = {
    EntityType::animal, EntityType::vehicle,  EntityType::food,  EntityType::personDescription,
    EntityType::placeDescription, EntityType::object, EntityType::activity, EntityType::brand,
    EntityType::event};

// The value name the store keeps in its entity_type columns ("placeDescription").
constexpr std::string_view entityTypeName(EntityType type) {
  switch (type) {
    case EntityType::animal: return "animal";
    case EntityType::vehicle: return "vehicle";
    case EntityType::food: return "food";
    case EntityType::personDescription: return "personDescription";
    case EntityType::placeDescription: return "placeDescription";
    case EntityType::object: return "object";
    case EntityType::activity: return "activity";
    case EntityType::brand: return "brand";
    case EntityType::event: return "event";
  }
  return "object";
}

// The type whose value name equals `name` exactly (letter case counts); absent otherwise.
constexpr std::optional<EntityType> entityTypeFromName(std::string_view name) {
  for (EntityType type : kEntityTypes) {
    if (entityTypeName(type) == name) return type;
  }
  return std::nullopt;
}

// One entity found in a caption: its kind, its lower-case text and how sure the finder is
// (1.0 named outright, 0.7 inferred from a more specific word, 0.5 a quoted text taken as a name).
struct ExtractedEntity {
  EntityType type = EntityType::object;
  std::string entityText;
  double confidence = 1.0;

  bool operator==(const ExtractedEntity&) const = default;
};

}  // namespace zentu

template <>
struct std::hash<zentu::ExtractedEntity> {
  std::size_t operator()(const zentu::ExtractedEntity& entity) const noexcept {
    std::size_t seed = std::hash<int>{}(static_cast<int>(entity.type));
    auto combine = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    combine(std::hash<std::string>{}(entity.entityText));
    combine(std::hash<double>{}(entity.confidence));
    return seed;
  }
};
