// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/entity_extractor.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace zentu {

void PrintTo(const ExtractedEntity& entity, std::ostream* out) {
  *out << "(" << entityTypeName(entity.type) << ", \"" << entity.entityText << "\", " << entity.confidence << ")";
}

namespace {

using E = ExtractedEntity;
constexpr EntityType animal = EntityType::animal;
constexpr EntityType vehicle = EntityType::vehicle;
constexpr EntityType food = EntityType::food;
constexpr EntityType person = EntityType::personDescription;
constexpr EntityType place = EntityType::placeDescription;
constexpr EntityType object = EntityType::object;
constexpr EntityType activity = EntityType::activity;
constexpr EntityType brand = EntityType::brand;
constexpr EntityType event = EntityType::event;

struct Case {
  const char* caption;
  std::vector<E> entities;
};

class EntityExtractorTest : public testing::TestWithParam<Case> {};

TEST_P(EntityExtractorTest, FindsTheEntitiesInTheirOrder) {
  EXPECT_EQ(extractEntitiesFromCaption(GetParam().caption), GetParam().entities) << GetParam().caption;
}

INSTANTIATE_TEST_SUITE_P(
    Captions, EntityExtractorTest,
    testing::Values(
        Case{"", {}}, Case{"   \t ", {}}, Case{"A view of nothing in particular", {}},
        // A breed names the species with less certainty; the word later does not raise it.
        Case{"A golden retriever and a dog on the beach",
             {E{animal, "golden retriever", 1.0}, E{animal, "dog", 0.7}, E{place, "beach", 1.0}}},
        // A phrase suppresses its own words of the same type only.
        Case{"A fire truck parked near a hot dog stand",
             {E{vehicle, "fire truck", 1.0}, E{food, "hot dog", 1.0}, E{animal, "dog", 1.0},
              E{activity, "parked", 1.0}}},
        Case{"A birthday cake on a table",
             {E{food, "birthday cake", 1.0}, E{object, "table", 1.0}, E{event, "birthday", 1.0}}},
        Case{"A red Ferrari", {E{vehicle, "ferrari", 1.0}, E{brand, "ferrari", 1.0}, E{vehicle, "car", 0.7}}},
        Case{"Two puppies", {E{animal, "puppies", 1.0}, E{animal, "dog", 0.7}}},
        Case{"A woman eating pizza and a man lying on a bench",
             {E{food, "pizza", 1.0}, E{object, "bench", 1.0}, E{activity, "eating", 1.0}, E{activity, "lying", 1.0},
              E{person, "a woman", 1.0}, E{person, "a man", 1.0}}},
        Case{"A shop sign reading \"Sunrise Bakery\"",
             {E{object, "sign", 1.0}, E{activity, "reading", 1.0}, E{brand, "sunrise bakery", 0.5}}},
        // Phrases and breeds match inside words; single words never do.
        Case{"Boxers in a category of their own", {E{animal, "boxer", 1.0}, E{animal, "dog", 0.7}}},
        // The people pattern takes as many words in between as it can (up to three).
        Case{"a group of people", {E{person, "a group of people", 1.0}}},
        Case{"the man and a woman", {E{person, "the man and a woman", 1.0}}},
        // The most words in between that still reach a person word: here none, "crowd" is one.
        Case{"a crowd of many young happy people", {E{person, "a crowd", 1.0}}},
        Case{"several tired marathon runners", {E{event, "marathon", 1.0}, E{person, "several tired marathon runners", 1.0}}},
        Case{"a manager at a desk", {E{object, "desk", 1.0}}},
        Case{"an old man's hat", {E{object, "hat", 1.0}, E{person, "an old man", 1.0}}},
        // Repeats of an "ing" word and of a verb form are kept once.
        Case{"Dancing, dancing and singing", {E{activity, "dancing", 1.0}, E{activity, "singing", 1.0}}},
        Case{"She sat and sat", {E{activity, "sat", 1.0}}},
        // Quoted texts: an empty pair's closing quote may open the next run; blank and implausible
        // texts are dropped.
        Case{"\"\"OPEN\" and \" \"", {E{brand, "open", 0.5}}},
        Case{"\"\" \"OPEN\"", {}},
        Case{"\"12345\" and \"a1\" and \"one two three four five six seven\"", {}},
        Case{"\"Ünïcode Café\"", {E{brand, "ünïcode café", 0.5}}},
        Case{"a \"Lamb\" and a lamb",
             {E{animal, "lamb", 1.0}, E{animal, "sheep", 0.7}, E{brand, "lamb", 0.5}}},
        Case{"A QR code on a sign at the trade show booth",
             {E{place, "trade show", 1.0}, E{place, "trade show booth", 1.0}, E{object, "qr code", 1.0},
              E{event, "trade show", 1.0}, E{object, "sign", 1.0}}}),
    [](const testing::TestParamInfo<Case>& info) { return "Caption" + std::to_string(info.index); });

TEST(EntityExtractorPlausibilityTest, AcceptsShortMostlyLetterTexts) {
  struct Plausible {
    std::string text;
    bool plausible;
  };
  for (const Plausible& c : std::vector<Plausible>{
           {"dog", true},
           {"  dog  ", true},
           {"", false},
           {"   ", false},
           {"a", false},
           {"ab", true},
           {"a1", false},             // 1 letter
           {"ab123", true},           // 2 of 5 letters: exactly 40 %
           {"ab1234", false},         // 2 of 6: below 40 %
           {std::string(64, 'x'), true},
           {std::string(65, 'x'), false},
           {"one two three four five six", true},
           {"one two three four five six seven", false},
           {"tab\there", false},
           {"line\nbreak", false},
           {std::string("nul\0byte", 8), false},
           {"ÄÖÜ ab", false},          // only 2 of 6 characters are a-z
           {"DOG", false}}) {          // capitals are not a-z
    EXPECT_EQ(isPlausibleEntityText(c.text), c.plausible) << "'" << c.text << "'";
  }
  // UTF-16 length: an emoji counts twice, so 31 of them plus "ab" is 64 units, 32 is 66.
  std::string emoji;
  for (int i = 0; i < 31; ++i) emoji += "\xF0\x9F\x90\xB6";
  EXPECT_FALSE(isPlausibleEntityText("ab" + emoji));  // 2 letters of 64 units: below 40 %
  EXPECT_FALSE(isPlausibleEntityText("ab" + emoji + "\xF0\x9F\x90\xB6"));
}

TEST(EntityExtractorTest, EntitiesOfEqualTypeAndTextButOtherConfidenceDiffer) {
  EXPECT_NE((E{animal, "dog", 1.0}), (E{animal, "dog", 0.7}));
  EXPECT_EQ(std::hash<E>{}(E{animal, "dog", 1.0}), std::hash<E>{}(E{animal, "dog", 1.0}));
}

TEST(EntityExtractorTest, HostileCaptionsEndQuicklyWithoutExhaustingTheStack) {
  // A megabyte-long quoted run and a long run of leads: the hand-written matching neither
  // recurses per character nor backtracks more than a few words.
  const std::string quoted = "\"" + std::string(1 << 20, 'x') + "\"";
  EXPECT_TRUE(extractEntitiesFromCaption(quoted).empty());
  std::string leads;
  for (int i = 0; i < 20000; ++i) leads += "a the some ";
  EXPECT_TRUE(extractEntitiesFromCaption(leads).empty());
  const std::vector<E> lastPerson = extractEntitiesFromCaption(leads + "man");
  ASSERT_EQ(lastPerson.size(), 1u);
  EXPECT_EQ(lastPerson[0].type, person);
}

}  // namespace
}  // namespace zentu
