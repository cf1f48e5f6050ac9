// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How the tools write the library's items for an assistant: one item's summary, and a page of a
// search's results, whose rows are read in one statement whatever the page's length.

#include "app/models/intelligence_result.h"
#include "app/models/media_item.h"
#include "mcp/mcp_protocol.h"

#include <optional>
#include <vector>

namespace zentu {

class DatabaseService;

namespace mcp {

// The time as an ISO 8601 text in UTC; null when absent.
Json isoDate(const std::optional<qint64>& unixSeconds);

// The item's id, hash, kind, file name, date and path. The path is given only for a file at an
// absolute path under one of the scan folders.
Json itemSummary(const MediaItem& item, bool underScanFolder);

struct ResultPage {
  // Each public item of the page once, in rank order: its summary and score.
  Json results = Json::array();
  // Their rows, in the same order.
  std::vector<MediaItem> items;
};

// The page's public items: one read of their rows. A private item (or one gone) is left out.
ResultPage readResultPage(DatabaseService& store, const std::vector<RankedPhoto>& page);

}  // namespace mcp
}  // namespace zentu
