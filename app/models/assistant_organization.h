// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Photos that AI assistants marked as favourites and the collections they made, as the cloud
// keeps them; the library database holds a local copy. Times stay the cloud's texts.

#include "app/models/json_reading.h"

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <vector>

namespace zentu {

struct AssistantFavorite {
  QString fileHash;
  std::optional<QString> createdAt;

  // Nothing for an entry without a non-empty text file_hash; throws JsonTypeError for a kept
  // entry whose created_at is neither text nor null.
  static std::optional<AssistantFavorite> fromJson(const model_json::Json& value);
  bool operator==(const AssistantFavorite&) const = default;
};

struct AssistantCollectionItem {
  QString fileHash;
  std::optional<QString> addedAt;

  // As AssistantFavorite::fromJson, with added_at.
  static std::optional<AssistantCollectionItem> fromJson(const model_json::Json& value);
  bool operator==(const AssistantCollectionItem&) const = default;
};

struct AssistantCollection {
  qint64 collectionId = 0;
  QString name;
  std::optional<QString> createdAt;
  std::vector<AssistantCollectionItem> items;

  // Nothing, items included, for an entry whose collection_id is not an integer or whose name
  // is not a text; throws JsonTypeError for a kept entry whose created_at is neither text nor
  // null, or for a kept item that does.
  static std::optional<AssistantCollection> fromJson(const model_json::Json& value);
  bool operator==(const AssistantCollection&) const = default;
};

struct AssistantOrganization {
  std::vector<AssistantFavorite> favorites;
  std::vector<AssistantCollection> collections;

  // Each key: a list gives its entries that are objects and parse to something, in order;
  // anything else gives an empty list.
  static AssistantOrganization fromJson(const model_json::Json& value);
  bool operator==(const AssistantOrganization&) const = default;
};

}  // namespace zentu
