// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/models/assistant_organization.h"

#include <nlohmann/json.hpp>

namespace zentu {
namespace {

using model_json::Json;
using model_json::member;

// The non-empty text file hash of an entry, or nothing.
std::optional<QString> fileHashOf(const Json& value) {
  const Json& hash = member(value, "file_hash");
  // The type is tested first because get_ref throws when the value is not a string.
  if (!hash.is_string() || hash.get_ref<const std::string&>().empty()) return std::nullopt;
  return model_json::toQString(hash);
}

// The entries of a list that are objects and parse to something, in order.
template <typename T>
std::vector<T> entriesOf(const Json& list) {
  std::vector<T> entries;
  if (!list.is_array()) return entries;
  for (const Json& element : list) {
    if (!element.is_object()) continue;
    // An entry that parses to nothing is dropped alone, but a JsonTypeError leaves the loop and
    // the whole list is lost with it.
    if (auto entry = T::fromJson(element)) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace

std::optional<AssistantFavorite> AssistantFavorite::fromJson(const Json& value) {
  auto hash = fileHashOf(value);
  if (!hash) return std::nullopt;
  // Read only once the hash is known to be usable, so a malformed created_at in an entry without a
  // hash is skipped and does not throw.
  return AssistantFavorite{std::move(*hash), model_json::strictText(value, "created_at")};
}

std::optional<AssistantCollectionItem> AssistantCollectionItem::fromJson(const Json& value) {
  auto hash = fileHashOf(value);
  if (!hash) return std::nullopt;
  return AssistantCollectionItem{std::move(*hash), model_json::strictText(value, "added_at")};
}

std::optional<AssistantCollection> AssistantCollection::fromJson(const Json& value) {
  const Json& id = member(value, "collection_id");
  const Json& name = member(value, "name");
  // A number written with a fraction, even 3.0, is not an integer here, so the conversion below
  // never has to cut one off.
  if (!id.is_number_integer() || !name.is_string()) return std::nullopt;
  const auto collectionId = model_json::truncatedInteger(id);
  if (!collectionId) return std::nullopt;  // beyond the signed 64-bit range: no usable id

  AssistantCollection collection;
  collection.collectionId = *collectionId;
  collection.name = model_json::toQString(name);
  collection.createdAt = model_json::strictText(value, "created_at");
  // Items come after the id and name checks, so a bad item in a dropped collection cannot throw. A
  // collection without an items list is kept with none.
  collection.items = entriesOf<AssistantCollectionItem>(member(value, "items"));
  return collection;
}

AssistantOrganization AssistantOrganization::fromJson(const Json& value) {
  AssistantOrganization organization;
  // An error in either list reaches the caller, who then gets no organization at all instead of
  // half of one.
  organization.favorites = entriesOf<AssistantFavorite>(member(value, "favorites"));
  organization.collections = entriesOf<AssistantCollection>(member(value, "collections"));
  return organization;
}

}  // namespace zentu
