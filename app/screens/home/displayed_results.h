// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the results grid shows, told by the parts it is made of: the results it starts from,
// shared and never changed, and what narrows them (a browse filter's media under a query, photos
// or videos only). Made and compared on the UI thread at no cost whatever the results' number
// (the results by identity, the sets implicitly shared); narrowing them is a pass over every
// result, left to a worker.

#include "app/services/query/search_service.h"

#include <QSet>
#include <QtGlobal>

#include <memory>
#include <vector>

namespace zentu {

// Results handed around without a copy: a browse filter's can be every item of the library.
using SharedResults = std::shared_ptr<const std::vector<SearchResult>>;
// Media ids handed around the same way.
using SharedIds = std::shared_ptr<const QSet<qint64>>;

inline SharedResults shareResults(std::vector<SearchResult> results) {
  return std::make_shared<const std::vector<SearchResult>>(std::move(results));
}

struct DisplayedResults {
  // None: nothing is shown.
  SharedResults base;
  // Only the results among these media (a browse filter's, under a query); none: all.
  SharedIds within;
  // Only photos (the library's videos left out), or with `wantVideos` only videos; none: both.
  SharedIds videoIds;
  bool wantVideos = false;

  bool narrows() const { return within || videoIds; }
  // The results shown, in their order: a pass over every result when they are narrowed.
  std::vector<SearchResult> narrowed() const;
  // Made of the very same parts: no pass over the results.
  bool operator==(const DisplayedResults&) const = default;
};

}  // namespace zentu
