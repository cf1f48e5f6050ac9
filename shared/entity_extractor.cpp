// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/entity_extractor.h"

#include "shared/query/case_folding.h"
#include "shared/unicode_text.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <bitset>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

// The lists and the people pattern are matched by hand rather than with std::regex: captions
// come from outside, and std::regex recurses per character, so a long caption could exhaust
// the stack. Word characters are ASCII letters, digits and the underscore, as in the lists.

namespace zentu {
namespace {

// Folds the case of a caption and reports what the fixed lists below find in it, in one pass
// through Extraction::run. Multi-word phrases and breeds are searched for first and remembered, so
// that a single word inside a matched phrase is not reported again under the same type. Single
// words come from a shared index that marks hits per list, while activities, people and quoted
// names scan the text themselves. Candidates go through add, which applies isPlausibleEntityText
// and drops repeats, so the order of the steps decides which confidence is kept. Entries must be
// lower case to match the folded text.
constexpr std::string_view kVehiclePhrases[] = {"cruise ship", "fire truck", "police car",   "school bus",
                                                "sports car",  "pickup truck", "race car", "formula one car"};
constexpr std::string_view kFoodPhrases[] = {"ice cream", "birthday cake", "wedding cake",
                                             "french fries", "hot dog", "fried chicken"};
// Phrases do not suppress each other: a caption with "trade show booth" also contains "trade
// show", so both are reported as places.
constexpr std::string_view kPlacePhrases[] = {"trade show",     "trade show booth", "race track",     "city square",
                                              "city street",    "parking lot",      "shopping mall",  "amusement park",
                                              "football field", "tennis court",     "living room",    "dining room"};
constexpr std::string_view kObjectPhrases[] = {"qr code"};
// "trade show" is in the place list too. Repeats are judged per type, so one mention gives both a
// place and an event.
constexpr std::string_view kEventPhrases[] = {"political rally", "trade show"};

// Breeds are found by substring search, even those of one word, so "labradors" matches "labrador"
// although the plural is not listed.
constexpr std::string_view kDogBreeds[] = {"golden retriever", "labrador", "poodle",     "bulldog",   "husky",
                                           "dachshund",        "beagle",   "chihuahua",  "pug",       "boxer",
                                           "dalmatian",        "terrier",  "shepherd",   "corgi",     "collie",
                                           "doberman",         "mastiff",  "rottweiler", "pomeranian"};
constexpr std::string_view kCatBreeds[] = {"persian cat", "siamese", "tabby",     "maine coon",
                                           "ragdoll",     "sphynx",  "bengal cat"};

// Entries of the single-word lists are compared with whole runs of word characters. An entry with
// a space or hyphen could never equal such a run, so it belongs in a phrase list instead.
constexpr std::string_view kAnimalWords[] = {
    "dog",    "dogs",    "cat",      "cats",   "bird",     "birds",   "horse",     "horses",  "fish",
    "cow",    "cows",    "sheep",    "goat",   "goats",    "pig",     "pigs",      "chicken", "chickens",
    "rabbit", "rabbits", "deer",     "fox",    "wolf",     "bear",    "bears",     "lion",    "tiger",
    "elephant", "monkey", "snake",   "lizard", "turtle",   "frog",    "butterfly", "bee",     "spider",
    "whale",  "dolphin", "shark",    "eagle",  "owl",      "parrot",  "duck",      "ducks",   "goose",
    "swan",   "donkey",  "camel",    "kangaroo", "panda",  "koala",   "penguin",   "squirrel", "raccoon"};
constexpr std::string_view kVehicleWords[] = {
    "car",     "cars",       "truck",       "trucks",  "bus",      "buses",   "train",     "trains",
    "boat",    "boats",      "ship",        "ships",   "airplane", "plane",   "planes",    "helicopter",
    "bicycle", "bicycles",   "bike",        "bikes",   "motorcycle", "motorcycles", "scooter", "van",
    "vans",    "suv",        "taxi",        "ferry",   "yacht",    "sailboat", "submarine", "tractor",
    "ambulance"};
constexpr std::string_view kFoodWords[] = {
    "pizza",  "burger", "sandwich", "salad",   "soup",      "pasta",      "sushi",   "taco",   "burrito",
    "cake",   "pie",    "cookie",   "cookies", "donut",     "donuts",     "bread",   "rice",   "noodles",
    "steak",  "eggs",   "fruit",    "fruits",  "vegetable", "vegetables", "dessert", "desserts", "coffee",
    "tea",    "wine",   "beer",     "cocktail", "juice",    "candy",      "chocolate"};
constexpr std::string_view kPlaceWords[] = {
    "kitchen",  "bathroom", "bedroom",  "office",   "store",    "restaurant", "cafe",     "museum", "gallery",
    "gym",      "school",   "classroom", "library", "hospital", "church",     "temple",   "mosque", "hotel",
    "lobby",    "garage",   "basement", "attic",    "porch",    "patio",      "deck",     "balcony", "beach",
    "mountain", "mountains", "forest",  "park",     "garden",   "river",      "lake",     "ocean",  "sea",
    "desert",   "field",    "meadow",   "valley",   "hill",     "hills",      "cliff",    "waterfall", "city",
    "town",     "village",  "street",   "alley",    "square",   "plaza",      "bridge",   "tunnel", "station",
    "airport",  "port",     "harbor",   "market",   "sidewalk", "barn",       "farm",     "stadium", "theater",
    "court",    "rink",     "pool"};
constexpr std::string_view kObjectWords[] = {
    "table",     "chair",      "chairs",   "desk",      "sofa",      "couch",     "bed",       "shelf",
    "cabinet",   "bench",      "stool",    "dresser",   "fence",     "laptop",    "computer",  "phone",
    "smartphone", "camera",    "tablet",   "monitor",   "keyboard",  "headphones", "microphone", "screen",
    "tv",        "television", "refrigerator", "oven",  "stove",     "lamp",      "clock",     "backpack",
    "suitcase",  "briefcase",  "purse",    "handbag",   "bag",       "bottle",    "cup",       "mug",
    "glass",     "plate",      "bowl",     "jar",       "vase",      "basket",    "box",       "bucket",
    "pot",       "book",       "books",    "sign",      "signs",     "map",       "flag",      "flags",
    "umbrella",  "mirror",     "window",   "door",      "doors",     "candle",    "candles",   "picture",
    "painting",  "statue",     "figurine", "banner",    "tent",      "pillow",    "blanket",   "rug",
    "helmet",    "helmets",    "hat",      "jacket",    "shirt",     "tie",       "dress",     "shoe",
    "shoes",     "boot",       "boots",    "sweater",   "hoodie",    "sombrero",  "bandana",   "visor"};
constexpr std::string_view kEventWords[] = {
    "wedding",  "birthday", "graduation", "concert",   "festival",  "parade",    "rally",
    "protest",  "marathon", "race",       "conference", "ceremony", "party",     "reception",
    "holiday",  "christmas", "hanukkah",  "halloween", "easter",    "thanksgiving", "nativity"};
// One brand hit gives up to three entities: the name as a vehicle, the name as a brand, and the
// inferred vehicle "car" at a lower confidence.
constexpr std::string_view kCarBrands[] = {"ferrari", "porsche", "tesla", "bmw",       "mercedes", "audi",  "ford",
                                           "toyota",  "honda",   "chevrolet", "lamborghini", "lexus", "jaguar", "mclaren"};
// The young animal's name comes first and its species second. Only the first is a lookup key; the
// second is added as an inferred entity.
constexpr std::pair<std::string_view, std::string_view> kYoungAnimals[] = {
    {"puppy", "dog"},    {"puppies", "dog"},  {"kitten", "cat"},  {"kittens", "cat"}, {"calf", "cow"},
    {"lamb", "sheep"},   {"lambs", "sheep"},  {"foal", "horse"},  {"piglet", "pig"},  {"piglets", "pig"},
    {"chick", "chicken"}, {"chicks", "chicken"}, {"cub", "bear"}, {"cubs", "bear"},   {"fawn", "deer"}};
// Each entry must end in "ing", because addActivitiesInIng tests that ending before it looks in
// the list. Other verb forms go into kVerbForms.
constexpr std::string_view kActivityWords[] = {
    "running",  "walking",  "swimming", "cycling",   "biking",   "hiking",   "climbing", "jumping",  "skiing",
    "snowboarding", "skating", "kayaking", "sailing", "surfing",  "fishing",  "riding",   "driving",  "flying",
    "standing", "sitting",  "lying",    "kneeling",  "crouching", "smiling", "laughing", "crying",   "talking",
    "speaking", "singing",  "dancing",  "posing",    "hugging",  "kissing",  "waving",   "playing",  "cooking",
    "baking",   "eating",   "drinking", "reading",   "writing",  "painting", "drawing",  "working",  "shopping",
    "sleeping", "holding",  "wearing",  "displaying", "celebrating"};
// These are reported as they stand in the caption, so "sat" gives the activity "sat". The activity
// table in shared/entity_synonyms.cpp has each of them as a key under an "-ing" name; a form added
// here needs a key there to be mapped as well.
constexpr std::string_view kVerbForms[] = {
    "sits",  "sat",    "stands", "stood", "lies",  "lay",   "sails", "sailed", "holds", "held",  "parked", "arranged",
    "prepares", "prepared", "rests", "rested", "smiles", "smiled", "laughs", "walks", "walked", "runs", "ran",
    "sleeps", "slept", "wears", "wore", "rides", "rode", "drives", "drove", "eats", "ate", "drinks", "drank"};

// The people pattern: a leading word or phrase, up to three words, then a person word.
constexpr std::string_view kPeopleLeads[] = {"a",       "an",   "the",        "two",        "three",
                                             "four",    "five", "several",    "some",       "a group of",
                                             "a crowd of", "a couple of", "two", "three"};
// The order does not affect the result: a boundary must follow the match, so "children" fails on
// "child" and goes on to match "children".
constexpr std::string_view kPersonWords[] = {
    "man",   "woman",  "men",   "women",  "person", "people", "child",       "children",   "boy",
    "girl",  "kid",    "kids",  "baby",   "babies", "teen",   "teens",       "adult",      "guy",
    "couple", "family", "crowd", "group", "individuals", "runners", "protesters", "drivers", "mechanics",
    "workers", "musicians", "spectators"};

// Bytes above 0x7F are not word bytes, so an accented letter ends a run: "café" gives the run
// "caf", which is not the list's "cafe".
bool isWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A word boundary at `at`: a word character on exactly one side.
bool isBoundary(std::string_view text, std::size_t at) {
  // Both ends of the text count as non-word, so `at` may equal text.size(), and a word that ends
  // the caption still has a boundary after it.
  const bool before = at > 0 && isWordByte(text[at - 1]);
  const bool after = at < text.size() && isWordByte(text[at]);
  return before != after;
}

// The number of bytes of white space starting at `at` (Unicode white space, as a pattern's
// \s would take it).
std::size_t whiteSpaceRun(std::string_view text, std::size_t at) {
  // The result is 0 when `at` is not on white space, is at the end, or is on malformed UTF-8.
  // Callers therefore also use it as a plain test for white space.
  std::size_t end = at;
  while (end < text.size()) {
    const Utf8Step step = decodeUtf8(text, end);
    if (!step.valid || !isUnicodeWhiteSpace(step.codePoint)) break;
    end += step.length;
  }
  return end - at;
}

// Gives 0 when `at` is not on a word byte. Callers must then advance by themselves, or their loops
// would not end.
std::size_t wordRun(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && isWordByte(text[end])) ++end;
  return end - at;
}

// The single-word lists, looked up through one index built on first use: a caption's words
// (its maximal runs of word characters) are each looked up once, instead of every list entry
// being searched for in the caption. An entry made of word characters alone stands between
// word boundaries exactly when it is one of the caption's words.
enum WordList : std::size_t { animalWords, vehicleWords, foodWords, placeWords, objectWords, eventWords, carBrands,
                              // kWordLists must stay last: its value is the number of lists and
                              // sets the size of WordHits.
                              youngAnimals, verbForms, kWordLists };
using WordHits = std::array<std::bitset<128>, kWordLists>;  // positions found, per list

// Maps a word to its list and its position there. The value is a vector so that a word placed in
// several lists is reported for each of them. Keys are views into the constexpr arrays, which live
// as long as the program.
const std::unordered_map<std::string_view, std::vector<std::pair<WordList, std::size_t>>>& wordIndex() {
  // A function-local static is initialized once even when several threads arrive together, and it
  // is read-only afterwards, so later lookups need no lock.
  static const auto index = [] {
    std::unordered_map<std::string_view, std::vector<std::pair<WordList, std::size_t>>> built;
    auto addList = [&](WordList list, std::span<const std::string_view> words) {
      for (std::size_t i = 0; i < words.size(); ++i) built[words[i]].emplace_back(list, i);
    };
    addList(animalWords, kAnimalWords);
    addList(vehicleWords, kVehicleWords);
    addList(foodWords, kFoodWords);
    addList(placeWords, kPlaceWords);
    addList(objectWords, kObjectWords);
    addList(eventWords, kEventWords);
    addList(carBrands, kCarBrands);
    // Handled apart from addList because the entries are pairs: the young name is the key, and the
    // position leads run back to the species.
    for (std::size_t i = 0; i < std::size(kYoungAnimals); ++i) built[kYoungAnimals[i].first].emplace_back(youngAnimals, i);
    addList(verbForms, kVerbForms);
    return built;
  }();
  return index;
}

// Kept out of wordIndex because activities are reported in caption order, which a set of list
// positions cannot express.
const std::unordered_set<std::string_view>& activityWords() {
  static const std::unordered_set<std::string_view> words(std::begin(kActivityWords), std::end(kActivityWords));
  return words;
}

// Splits the text into runs of word characters and marks each run that the index knows. For "two
// dogs and a cat" the runs "dogs" and "cat" set bits 1 and 2 of animalWords. "catfish" is a single
// run, so it marks neither "cat" nor "fish".
WordHits wordHitsOf(std::string_view text) {
  // No braces are needed: the default constructor of std::bitset clears all bits.
  WordHits hits;
  const auto& index = wordIndex();
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = wordRun(text, at);
    if (length == 0) {
      ++at;
      continue;
    }
    if (const auto found = index.find(text.substr(at, length)); found != index.end()) {
      // std::bitset::set throws std::out_of_range for a position of 128 or more, so a list that
      // grows past 128 entries needs a wider bitset in WordHits. A word that occurs twice sets the
      // same bit again, with no further effect.
      for (const auto& [list, position] : found->second) hits[list].set(position);
    }
    at += length;
  }
  return hits;
}

// Returns a view into `text`, so the result must not outlive it. For a text of nothing but white
// space the first loop reaches the end and the view is empty.
std::string_view trimmed(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t run = whiteSpaceRun(text, begin);
    if (run == 0) break;
    begin += run;
  }
  std::size_t end = text.size();
  // Trailing white space: walk back over whole code points that are white space.
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (whiteSpaceRun(text, start) != end - start) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// Where the person word after a lead ends, trying the pattern's choices in its own order
// (most words in between first); 0 when the lead at `leadEnd` does not lead to one.
std::size_t personMatchEnd(std::string_view text, std::size_t leadEnd) {
  // The words in between are whole runs of word characters, each followed by white space.
  std::array<std::size_t, 4> wordStarts{};  // start of the k-th word after the lead (k = 0..3)
  // Up to four word starts are collected: three words in between plus the person word itself.
  // White space is required before each one, so a comma stops the search: "a tall, thin man"
  // yields only "tall" and no match.
  std::size_t available = 0;
  std::size_t at = leadEnd;
  while (available < wordStarts.size()) {
    const std::size_t spaces = whiteSpaceRun(text, at);
    // This also checks that the lead ended as a whole word. For "an old man" the lead "a" is
    // followed by "n", not white space, so it fails here and the caller goes on to "an".
    if (spaces == 0) break;
    wordStarts[available++] = at + spaces;
    const std::size_t word = wordRun(text, at + spaces);
    if (word == 0) break;
    at += spaces + word;
  }
  // Goes from the farthest word back to the nearest, so the longest match wins: in "a man and a
  // woman" the fourth word, "woman", is tried before "man", and the whole phrase becomes one
  // description.
  for (std::size_t between = available; between-- > 0;) {
    const std::size_t start = wordStarts[between];
    for (std::string_view person : kPersonWords) {
      // The boundary test rejects longer words that merely begin with a person word, such as
      // "mansion" for "man".
      if (text.substr(start).starts_with(person) && isBoundary(text, start + person.size())) {
        return start + person.size();
      }
    }
  }
  // 0 is free to mean no match, since a real end lies beyond the lead and is greater than zero.
  return 0;
}

// Holds the state of one caption's extraction. It keeps a view of the caller's caption, which must
// outlive the object, and it is meant for a single run, since run moves the results out.
class Extraction {
 public:
  // Members are initialized in the order of their declaration, so _text must stay declared before
  // _hits, which is computed from it.
  explicit Extraction(std::string_view caption)
      : _caption(caption), _text(query::caseFolded(caption)), _hits(wordHitsOf(_text)) {}

  // The order of steps is part of the result, because add keeps the first finding of a type and
  // text. Phrases and breeds must come before the word lists, which consult _matchedPhrases, and
  // the word lists come before the brands and young animals, so that a "car" the caption names
  // itself is kept at 1.0 and not at the inferred 0.7.
  std::vector<ExtractedEntity> run() {
    for (auto [type, phrases] : {std::pair{EntityType::vehicle, std::span<const std::string_view>(kVehiclePhrases)},
                                 std::pair{EntityType::food, std::span<const std::string_view>(kFoodPhrases)},
                                 std::pair{EntityType::placeDescription, std::span<const std::string_view>(kPlacePhrases)},
                                 std::pair{EntityType::object, std::span<const std::string_view>(kObjectPhrases)},
                                 std::pair{EntityType::event, std::span<const std::string_view>(kEventPhrases)}}) {
      for (std::string_view phrase : phrases) {
        // A plain substring search with the spacing as listed: "ice cream" written with two spaces
        // between the words is not found.
        if (_text.find(phrase) == std::string::npos) continue;
        // Recorded whether or not add keeps the phrase, since it is the match in the caption that
        // covers the single words.
        _matchedPhrases.emplace(type, phrase);
        add(type, phrase, 1.0);
      }
    }
    addBreeds(kDogBreeds, "dog");
    addBreeds(kCatBreeds, "cat");
    for (auto [type, list, words] :
         {std::tuple{EntityType::animal, animalWords, std::span<const std::string_view>(kAnimalWords)},
          std::tuple{EntityType::vehicle, vehicleWords, std::span<const std::string_view>(kVehicleWords)},
          std::tuple{EntityType::food, foodWords, std::span<const std::string_view>(kFoodWords)},
          std::tuple{EntityType::placeDescription, placeWords, std::span<const std::string_view>(kPlaceWords)},
          std::tuple{EntityType::object, objectWords, std::span<const std::string_view>(kObjectWords)},
          std::tuple{EntityType::event, eventWords, std::span<const std::string_view>(kEventWords)}}) {
      forEachHit(list, [&](std::size_t i) {
        // With "cruise ship" matched, the vehicle word "ship" is skipped. A phrase of another type
        // does not hide a word: "race track" is a place, so "race" is still reported as an event.
        if (!isInMatchedPhrase(type, words[i])) add(type, words[i], 1.0);
      });
    }
    forEachHit(carBrands, [&](std::size_t i) {
      add(EntityType::vehicle, kCarBrands[i], 1.0);
      add(EntityType::brand, kCarBrands[i], 1.0);
      // In "a ferrari race car" the word "car" was skipped as part of the phrase, so this line is
      // what adds it, at 0.7.
      add(EntityType::vehicle, "car", 0.7);
    });
    forEachHit(youngAnimals, [&](std::size_t i) {
      add(EntityType::animal, kYoungAnimals[i].first, 1.0);
      add(EntityType::animal, kYoungAnimals[i].second, 0.7);
    });
    // "painting" is both an object word and an activity word, so it can give an entity of each
    // type.
    addActivitiesInIng();
    forEachHit(verbForms, [&](std::size_t i) { add(EntityType::activity, kVerbForms[i], 1.0); });
    addPeople();
    addQuotedNames();
    return std::move(_found);
  }

 private:
  // Calls `action` with each position of the list that the caption holds, in list order.
  template <typename Action>
  void forEachHit(WordList list, Action action) const {
    // Bits past the end of a shorter list are never set, so `action` receives only valid positions
    // of that list.
    const std::bitset<128>& found = _hits[list];
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (found.test(i)) action(i);
    }
  }

  // The one way into _found. The text is copied, so callers may pass a view of a temporary. A
  // rejected candidate leaves no trace in _emitted, and a repeat is dropped even when its
  // confidence is higher.
  void add(EntityType type, std::string_view text, double confidence) {
    if (!isPlausibleEntityText(text)) return;
    if (!_emitted.emplace(type, std::string(text)).second) return;
    _found.push_back({type, std::string(text), confidence});
  }

  void addBreeds(std::span<const std::string_view> breeds, std::string_view species) {
    for (std::string_view breed : breeds) {
      if (_text.find(breed) == std::string::npos) continue;
      _matchedPhrases.emplace(EntityType::animal, breed);
      add(EntityType::animal, breed, 1.0);
      // This also keeps the species when a breed's name contains it: for "bengal cat" the later
      // word "cat" is skipped as part of the phrase, yet "cat" is already present from here at
      // 0.7.
      add(EntityType::animal, species, 0.7);
    }
  }

  // Compares with the phrases matched anywhere in the caption, not by position. In "a school bus
  // behind a bus" the separate "bus" is skipped too.
  bool isInMatchedPhrase(EntityType type, std::string_view word) const {
    for (const auto& [phraseType, phrase] : _matchedPhrases) {
      if (phraseType == type && phrase.find(word) != std::string_view::npos) return true;
    }
    return false;
  }

  // Every whole word ending in "ing", in order of appearance, that the activity list holds.
  void addActivitiesInIng() {
    // Walks the text instead of the list, so "dancing and singing" gives "dancing" first although
    // the list has "singing" before it.
    const std::string_view text = _text;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t length = wordRun(text, at);
      if (length == 0) {
        ++at;
        continue;
      }
      const std::string_view word = text.substr(at, length);
      // The cheap test of the ending spares most words a hash lookup.
      if (word.ends_with("ing") && activityWords().contains(word)) {
        add(EntityType::activity, word, 1.0);
      }
      at += length;
    }
  }

  // "a young man", "two women", "a group of people": left to right, without overlap.
  void addPeople() {
    const std::string_view text = _text;
    for (std::size_t at = 0; at < text.size();) {
      // Leads begin with a letter, so a boundary here means the start of a word; the "a" inside
      // "banana" cannot begin a match.
      const std::size_t end = isBoundary(text, at) ? peopleMatchEnd(at) : 0;
      if (end == 0) {
        ++at;
        continue;
      }
      add(EntityType::personDescription, trimmed(text.substr(at, end - at)), 1.0);
      // Continues after the match, so words already used in one description do not start another.
      // The end is greater than `at`, so the loop moves forward.
      at = end;
    }
  }

  // Tries the leads in list order and returns the end of the first that reaches a person word, or
  // 0. `at` must be inside the text, since text[at] is read unchecked.
  std::size_t peopleMatchEnd(std::size_t at) const {
    const std::string_view text = _text;
    for (std::string_view lead : kPeopleLeads) {
      // Every lead starts with a letter: most positions are ruled out by their first byte.
      if (text[at] != lead.front() || !text.substr(at).starts_with(lead)) continue;
      if (const std::size_t end = personMatchEnd(text, at + lead.size())) return end;
    }
    return 0;
  }

  // Text between two double quotes in the caption as written, lower-cased, taken as a name.
  void addQuotedNames() {
    // Searches the original caption and folds each name separately before adding it.
    const std::string_view caption = _caption;
    for (std::size_t open = caption.find('"'); open != std::string_view::npos;) {
      const std::size_t close = caption.find('"', open + 1);
      // A last quote without a partner ends the search, and the text after it is not taken as a
      // name.
      if (close == std::string_view::npos) return;
      if (close == open + 1) {  // an empty pair: the closing quote may open the next run
        // For `""abc"` the first two quotes form an empty pair; the second then opens a run that
        // the third closes, giving "abc".
        open = close;
        continue;
      }
      const std::string_view inner = trimmed(caption.substr(open + 1, close - open - 1));
      // 0.5 is the lowest confidence given here. A quoted "Ferrari" keeps its 1.0, because the
      // brand list has already added it.
      if (!inner.empty()) add(EntityType::brand, query::caseFolded(inner), 0.5);
      // Starts after the closing quote, so in `"a" b "c"` the text between the two pairs is not
      // taken for a name.
      open = caption.find('"', close + 1);
    }
  }

  std::string_view _caption;
  std::string _text;
  WordHits _hits;
  std::vector<ExtractedEntity> _found;
  std::set<std::pair<EntityType, std::string>> _emitted;
  // The views point into the constexpr phrase lists, so no copies are needed.
  std::set<std::pair<EntityType, std::string_view>> _matchedPhrases;
};

// The length of UTF-8 text in UTF-16 code units; a byte that is not well-formed counts as one.
std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = decodeUtf8(text, at);
    // Code points above U+FFFF take a surrogate pair in UTF-16, so an emoji of four bytes counts
    // as 2, while "é" with its two bytes counts as 1.
    units += step.valid && step.codePoint > 0xFFFF ? 2 : 1;
    at += step.length;
  }
  return units;
}

}  // namespace

// Makes one pass that counts letters and blank-separated parts, and stops early at a control
// character. Only a to z count as letters, so callers fold the case first: "BMW" in capitals would
// fail with no letters at all.
bool isPlausibleEntityText(std::string_view text) {
  const std::string_view value = trimmed(text);
  const std::size_t length = utf16Length(value);
  if (length == 0 || length > 64) return false;
  std::size_t parts = 0;
  std::size_t letters = 0;
  bool inPart = false;
  for (std::size_t at = 0; at < value.size();) {
    const char c = value[at];
    // The cast matters where char is signed: UTF-8 bytes above 0x7F would be negative and pass for
    // control characters. The test comes before the white space test, so a tab between two words
    // rejects the text.
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c >= 'a' && c <= 'z') ++letters;
    const std::size_t spaces = whiteSpaceRun(value, at);
    if (spaces > 0) {
      inPart = false;
      at += spaces;
      continue;
    }
    // A part is counted at its first byte; inPart keeps the following bytes, including the rest of
    // a multi-byte character, from counting again.
    if (!inPart) ++parts;
    inPart = true;
    at += 1;
  }
  if (parts > 6) return false;
  // "bmw 320" passes with 3 letters against 0.4 * 7 = 2.8, while "bmw 3200" fails against 0.4 * 8
  // = 3.2.
  return letters >= 2 && static_cast<double>(letters) >= 0.4 * static_cast<double>(length);
}

std::vector<ExtractedEntity> extractEntitiesFromCaption(std::string_view caption) {
  // Returns before any folding, and before the word index is built if this is the first call.
  if (trimmed(caption).empty()) return {};
  return Extraction(caption).run();
}

}  // namespace zentu
