// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/entity_synonyms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_set>

namespace zentu {
namespace {

// The expected names are matched by position, so a new or moved entity type needs its name at the
// same index here. Both directions are checked at each index, name from type and type from name.
TEST(EntityTypeTest, NamesRoundTripInDeclaredOrderAndMatchExactly) {
  const std::vector<std::string_view> names{"animal", "vehicle",  "food",  "personDescription", "placeDescription",
                                            "object", "activity", "brand", "event"};
  // This is an assertion because the loop below indexes kEntityTypes by the length of names; a
  // shorter kEntityTypes would be read past its end.
  ASSERT_EQ(kEntityTypes.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(entityTypeName(kEntityTypes[i]), names[i]);
    EXPECT_EQ(entityTypeFromName(names[i]), kEntityTypes[i]);
  }
  // Near misses: a capital, a shortened name, empty text, lost inner capitals and a leading blank.
  // The lookup neither folds case nor trims.
  for (std::string_view other : {"Animal", "place", "", "placedescription", " event"}) {
    EXPECT_EQ(entityTypeFromName(other), std::nullopt) << other;
  }
}

TEST(ExtractedEntityTest, EqualityAndHashCoverTypeTextAndConfidence) {
  const ExtractedEntity dog{EntityType::animal, "dog", 1.0};
  // Each entry differs from dog in exactly one field, so an equality that skipped a field would
  // fail on the entry for that field.
  const std::vector<ExtractedEntity> others{{EntityType::animal, "dog", 0.7},
                                            {EntityType::animal, "dogs", 1.0},
                                            {EntityType::brand, "dog", 1.0}};
  for (const auto& other : others) EXPECT_NE(dog, other);
  EXPECT_EQ(dog, (ExtractedEntity{EntityType::animal, "dog", 1.0}));
  // Three distinct entities plus dog make four; the second insert of dog must find the first,
  // which takes equal hashes as well as equality.
  std::unordered_set<ExtractedEntity> set(others.begin(), others.end());
  set.insert(dog);
  set.insert(dog);
  EXPECT_EQ(set.size(), 4u);
}

// The table is typed in by hand: the key counts per type catch a lost or doubled line.
TEST(EntitySynonymsTest, EveryTypeHasItsKeys) {
  // Types left out of this map, personDescription and brand, must have no synonym table at all:
  // the loop expects a null pointer for them.
  const std::map<EntityType, size_t> expected{{EntityType::animal, 64},    {EntityType::vehicle, 47},
                                              {EntityType::food, 38},      {EntityType::placeDescription, 57},
                                              {EntityType::object, 30},    {EntityType::activity, 50},
                                              {EntityType::event, 21}};
  size_t total = 0;
  for (EntityType type : kEntityTypes) {
    const EntitySynonymMap* map = entitySynonyms(type);
    const auto it = expected.find(type);
    if (it == expected.end()) {
      EXPECT_EQ(map, nullptr) << entityTypeName(type);
      continue;
    }
    ASSERT_NE(map, nullptr) << entityTypeName(type);
    EXPECT_EQ(map->size(), it->second) << entityTypeName(type);
    total += map->size();
  }
  // 64 + 47 + 38 + 57 + 30 + 50 + 21 = 307. An expected type that kEntityTypes did not list would
  // never be visited, and the sum would fall short.
  EXPECT_EQ(total, 307u);
}

TEST(EntitySynonymsTest, KeysAreLowerCaseSingleSpacedAndCanonicalNamesAreKeys) {
  // The comparison at the end is exact, so this list must change both when another canonical name
  // lacks a key and when one of these gains one. For example, "parked" leads to "parking", which
  // is no key itself.
  const std::set<std::string_view> canonicalWithoutOwnKey{"parking", "arranging", "preparing", "resting"};
  std::set<std::string_view> missing;
  for (EntityType type : kEntityTypes) {
    const EntitySynonymMap* map = entitySynonyms(type);
    if (map == nullptr) continue;
    for (const auto& [key, canonical] : *map) {
      EXPECT_FALSE(key.empty());
      EXPECT_TRUE(std::none_of(key.begin(), key.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) << key;
      EXPECT_EQ(key.find("  "), std::string_view::npos) << key;
      EXPECT_NE(key.front(), ' ') << key;
      EXPECT_NE(key.back(), ' ') << key;
      // The canonical name is sought in the table of its own type; a key of the same spelling
      // under another type does not count.
      if (!map->contains(canonical)) missing.insert(canonical);
    }
  }
  EXPECT_EQ(missing, canonicalWithoutOwnKey);
}

TEST(EntitySynonymsTest, LooksUpCanonicalNames) {
  struct Case {
    EntityType type;
    const char* key;
    std::optional<std::string_view> canonical;
  };
  // The cases without an answer cover a capital letter, one word of a longer key, a place word
  // asked for as an animal, and the two types without a table.
  const std::vector<Case> cases{
      {EntityType::animal, "puppies", "dog"},
      {EntityType::animal, "golden retriever", "dog"},
      {EntityType::animal, "maine coon", "cat"},
      {EntityType::animal, "fawn", "deer"},
      {EntityType::vehicle, "mclaren", "car"},
      {EntityType::vehicle, "cruise ship", "cruise ship"},
      {EntityType::food, "birthday cake", "cake"},
      {EntityType::placeDescription, "trade show booth", "trade show"},
      {EntityType::placeDescription, "city square", "square"},
      {EntityType::object, "tv", "television"},
      {EntityType::object, "couch", "sofa"},
      {EntityType::activity, "drank", "drinking"},
      {EntityType::activity, "parked", "parking"},
      {EntityType::event, "political rally", "rally"},
      {EntityType::event, "trade show", "trade show"},
      {EntityType::animal, "Dog", std::nullopt},
      {EntityType::animal, "retriever", std::nullopt},
      {EntityType::animal, "beach", std::nullopt},
      {EntityType::brand, "ferrari", std::nullopt},
      {EntityType::personDescription, "a man", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entitySynonym(c.type, c.key), c.canonical) << entityTypeName(c.type) << " " << c.key;
  }
}

}  // namespace
}  // namespace zentu
