// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/entity_synonyms.h"

#include <span>

namespace zentu {
namespace {

// One canonical name with every key that maps to it, the keys separated by ", ".
struct SynonymGroup {
  // Not entered as a key by itself: a name that should map to itself must also appear in `keys`.
  std::string_view canonical;
  // The separator is exactly a comma and one space. Without the space, "dog,dogs" would become one
  // key that no single word matches.
  std::string_view keys;
};

// Holds the breeds and young animals that the extractor reports, so "husky" and "puppy" both lead
// to "dog". Animals without a group, such as "fox", have no synonym, and a lookup gives nothing
// for them.
constexpr SynonymGroup kAnimal[] = {
    {"dog", "dog, dogs, puppy, puppies, golden retriever, labrador, poodle, bulldog, husky, "
            "dachshund, beagle, chihuahua, pug, boxer, dalmatian, terrier, shepherd, corgi, "
            "collie, doberman, mastiff, rottweiler, pomeranian"},
    {"cat", "cat, cats, kitten, kittens, persian cat, siamese, tabby, maine coon, ragdoll, sphynx, bengal cat"},
    {"bird", "bird, birds"},
    {"horse", "horse, horses, foal"},
    {"cow", "cow, cows, calf"},
    {"sheep", "sheep, lamb, lambs"},
    {"pig", "pig, pigs, piglet, piglets"},
    {"chicken", "chicken, chickens, chick, chicks"},
    {"rabbit", "rabbit, rabbits"},
    {"duck", "duck, ducks"},
    {"bear", "bear, bears, cub, cubs"},
    {"deer", "deer, fawn"},
    {"fish", "fish"},
};

// Some phrases fold into a general name and others stay apart: "pickup truck" becomes "truck" and
// "race car" becomes "car", but "fire truck" and "school bus" keep groups of their own. The car
// brands are keys of "car", so a new brand in the extractor needs a key here to be grouped with
// them.
constexpr SynonymGroup kVehicle[] = {
    {"car", "car, cars, ferrari, porsche, tesla, bmw, mercedes, audi, ford, toyota, honda, "
            "chevrolet, lamborghini, lexus, jaguar, mclaren, sports car, race car, "
            "formula one car"},
    {"truck", "truck, trucks, pickup truck"},
    {"bus", "bus, buses"},
    {"train", "train, trains"},
    {"boat", "boat, boats"},
    {"ship", "ship, ships"},
    {"airplane", "airplane, plane, planes"},
    {"helicopter", "helicopter"},
    {"bicycle", "bicycle, bicycles, bike, bikes"},
    {"motorcycle", "motorcycle, motorcycles"},
    {"scooter", "scooter"},
    {"van", "van, vans"},
    {"cruise ship", "cruise ship"},
    {"fire truck", "fire truck"},
    {"police car", "police car"},
    {"school bus", "school bus"},
};

// Many groups only map a name to itself. They still matter, because a lookup then returns that
// name and not an empty result, as it does for "dessert", which has no group.
constexpr SynonymGroup kFood[] = {
    {"pizza", "pizza"},
    {"burger", "burger"},
    {"sandwich", "sandwich"},
    {"salad", "salad"},
    {"soup", "soup"},
    {"pasta", "pasta"},
    {"sushi", "sushi"},
    {"taco", "taco"},
    {"burrito", "burrito"},
    {"pie", "pie"},
    {"cookie", "cookie, cookies"},
    {"donut", "donut, donuts"},
    {"steak", "steak"},
    {"eggs", "eggs"},
    {"rice", "rice"},
    {"noodles", "noodles"},
    {"bread", "bread"},
    {"fruit", "fruit, fruits"},
    {"vegetable", "vegetable, vegetables"},
    {"coffee", "coffee"},
    {"tea", "tea"},
    {"wine", "wine"},
    {"beer", "beer"},
    {"cocktail", "cocktail"},
    {"juice", "juice"},
    {"candy", "candy"},
    {"chocolate", "chocolate"},
    {"cake", "cake, birthday cake, wedding cake"},
    {"ice cream", "ice cream"},
    {"french fries", "french fries"},
    {"hot dog", "hot dog"},
    {"fried chicken", "fried chicken"},
};

// "trade show booth" is merged into "trade show" and "city street" into "street", while "parking
// lot" and "race track" remain names of their own.
constexpr SynonymGroup kPlaceDescription[] = {
    {"beach", "beach"},
    {"mountain", "mountain, mountains"},
    {"forest", "forest"},
    {"park", "park"},
    {"garden", "garden"},
    {"river", "river"},
    {"lake", "lake"},
    {"ocean", "ocean"},
    {"sea", "sea"},
    {"desert", "desert"},
    {"field", "field"},
    {"meadow", "meadow"},
    {"valley", "valley"},
    {"hill", "hill, hills"},
    {"cliff", "cliff"},
    {"waterfall", "waterfall"},
    {"kitchen", "kitchen"},
    {"bathroom", "bathroom"},
    {"bedroom", "bedroom"},
    {"living room", "living room"},
    {"dining room", "dining room"},
    {"office", "office"},
    {"store", "store"},
    {"restaurant", "restaurant"},
    {"cafe", "cafe"},
    {"museum", "museum"},
    {"gallery", "gallery"},
    {"gym", "gym"},
    {"school", "school"},
    {"classroom", "classroom"},
    {"library", "library"},
    {"hospital", "hospital"},
    {"church", "church"},
    {"temple", "temple"},
    {"mosque", "mosque"},
    {"hotel", "hotel"},
    {"lobby", "lobby"},
    {"city", "city"},
    {"town", "town"},
    {"village", "village"},
    {"street", "street, city street"},
    {"square", "square, city square"},
    {"plaza", "plaza"},
    {"bridge", "bridge"},
    {"station", "station"},
    {"airport", "airport"},
    {"port", "port"},
    {"trade show", "trade show, trade show booth"},
    {"race track", "race track"},
    {"parking lot", "parking lot"},
    {"shopping mall", "shopping mall"},
    {"amusement park", "amusement park"},
};

// Besides plurals this joins different words for one thing: "couch" becomes "sofa", "smartphone"
// becomes "phone" and "tv" becomes "television".
constexpr SynonymGroup kObject[] = {
    {"chair", "chairs, chair"},
    {"book", "books, book"},
    {"sign", "signs, sign"},
    {"flag", "flags, flag"},
    {"door", "doors, door"},
    {"candle", "candles, candle"},
    {"helmet", "helmets, helmet"},
    {"shoe", "shoes, shoe"},
    {"boot", "boots, boot"},
    {"phone", "phone, smartphone"},
    {"laptop", "laptop"},
    {"computer", "computer"},
    {"television", "tv, television"},
    {"table", "table"},
    {"desk", "desk"},
    {"sofa", "sofa, couch"},
    {"bed", "bed"},
    {"qr code", "qr code"},
};

// Brings the finite verb forms together under the "-ing" name, so "sat" and "sits" both become
// "sitting". The last groups have a canonical name that is not among their keys: "rested" gives
// "resting", but looking up "resting" itself finds nothing.
constexpr SynonymGroup kActivity[] = {
    {"running", "running, runs, ran"},
    {"walking", "walking, walks, walked"},
    {"sitting", "sitting, sits, sat"},
    {"standing", "standing, stands, stood"},
    {"lying", "lying, lies, lay"},
    {"sailing", "sailing, sails, sailed"},
    {"holding", "holding, holds, held"},
    {"smiling", "smiling, smiles, smiled"},
    {"wearing", "wearing, wears, wore"},
    {"eating", "eating, eats, ate"},
    {"drinking", "drinking, drinks, drank"},
    {"sleeping", "sleeping, sleeps, slept"},
    {"riding", "riding, rides, rode"},
    {"driving", "driving, drives, drove"},
    {"laughing", "laughing, laughs"},
    {"parking", "parked"},
    {"arranging", "arranged"},
    {"preparing", "prepares, prepared"},
    {"resting", "rests, rested"},
};

// "trade show" is also a place name above. Each type has a map of its own, so the two entries do
// not collide.
constexpr SynonymGroup kEvent[] = {
    {"wedding", "wedding"},
    {"birthday", "birthday"},
    {"graduation", "graduation"},
    {"concert", "concert"},
    {"festival", "festival"},
    {"parade", "parade"},
    {"rally", "rally, political rally"},
    {"protest", "protest"},
    {"marathon", "marathon"},
    {"race", "race"},
    {"conference", "conference"},
    {"ceremony", "ceremony"},
    {"party", "party"},
    {"holiday", "holiday"},
    {"christmas", "christmas"},
    {"halloween", "halloween"},
    {"easter", "easter"},
    {"thanksgiving", "thanksgiving"},
    {"nativity", "nativity"},
    {"trade show", "trade show"},
};
// Cuts each key list at the separators and enters one pair per key. For "cow, cows, calf" the
// first cut is at 3 and leaves "cows, calf", the next is at 4 and leaves "calf", which has no
// separator and ends the loop. An empty list adds nothing.
EntitySynonymMap buildMap(std::span<const SynonymGroup> groups) {
  EntitySynonymMap map;
  constexpr std::string_view separator = ", ";
  for (const SynonymGroup& group : groups) {
    std::string_view rest = group.keys;
    while (!rest.empty()) {
      const size_t end = rest.find(separator);
      // When `end` is npos, substr takes the whole remainder, so the last key needs no separate
      // case. emplace does not replace an existing entry, so a key should stand in one group of a
      // table only.
      map.emplace(rest.substr(0, end), group.canonical);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + separator.size());
    }
  }
  return map;
}

}  // namespace

// The first call builds all seven maps, whatever type is asked for. They are local statics, so
// initialization happens once even with several threads, and the returned pointers stay valid
// while the program runs. Callers must check for null, which means the type has no synonyms.
const EntitySynonymMap* entitySynonyms(EntityType type) {
  static const EntitySynonymMap animal = buildMap(kAnimal);
  static const EntitySynonymMap vehicle = buildMap(kVehicle);
  static const EntitySynonymMap food = buildMap(kFood);
  static const EntitySynonymMap place = buildMap(kPlaceDescription);
  static const EntitySynonymMap object = buildMap(kObject);
  static const EntitySynonymMap activity = buildMap(kActivity);
  static const EntitySynonymMap event = buildMap(kEvent);
  // There is no default case, so a compiler that warns about unhandled enumerators can point here
  // when EntityType grows.
  switch (type) {
    case EntityType::animal: return &animal;
    case EntityType::vehicle: return &vehicle;
    case EntityType::food: return &food;
    case EntityType::placeDescription: return &place;
    case EntityType::object: return &object;
    case EntityType::activity: return &activity;
    case EntityType::event: return &event;
    // Person descriptions and brands are free text taken from captions rather than names from a
    // fixed list, so they have no table.
    case EntityType::personDescription:
    case EntityType::brand: return nullptr;
  }
  // Reached only by a value that is none of the enumerators handled above; it is treated like a
  // type without a table.
  return nullptr;
}

// Gives the canonical name for one key, or nothing both when the type has no table and when the
// key is unknown; the caller cannot tell the two apart. The key is used as given, without folding
// or trimming, and the tables are in lower case.
std::optional<std::string_view> entitySynonym(EntityType type, std::string_view key) {
  const EntitySynonymMap* map = entitySynonyms(type);
  if (map == nullptr) return std::nullopt;
  const auto it = map->find(key);
  if (it == map->end()) return std::nullopt;
  // The view refers to data that lives as long as the static maps, so it does not depend on the
  // lifetime of `key`.
  return it->second;
}

}  // namespace zentu
