// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The tools the server offers an assistant over the library: a plain-language search (Home's
// road), one item's details, the people, places, countries and trips with their counts, and
// "show in Zentu". Every answer comes from the public part of the library only; a file path is
// given only when it lies under one of the user's scan folders; every search is written to the
// local log the Assistant screen reads (later, when the library is busy). Nothing is answered while the user has the AI
// integration setting off.

#include "mcp/search_log.h"
#include "mcp/tool_set.h"

#include <QString>

#include <functional>
#include <memory>

namespace zentu {

class DatabaseService;
struct MediaItem;

namespace mcp {

class LibraryAccess;
class OpenLibrary;

// Hands a "zentu://" link to the running program; false when it could not be started.
using LinkOpener = std::function<bool(const QString& link)>;

class LibraryTools final : public ToolSet {
 public:
  // Results one search gives an assistant at most, whatever the library's result limit.
  static constexpr qint64 kMaxSearchResults = 200;
  // Thumbnails one answer carries at most, and the largest file sent.
  static constexpr int kMaxThumbnails = 8;
  static constexpr qint64 kMaxThumbnailBytes = 512 * 1024;
  static constexpr int kMaxQueryLength = 1000;
  static constexpr int kMaxShownItems = 500;

  LibraryTools(LibraryAccess& library, LinkOpener openLink);

  Json describe(bool structured) const override;
  QCoro::Task<Json> call(std::string name, Json arguments, bool structured) override;
  // Opens the library and starts loading its search index and text model; nothing when the
  // library cannot be used or the AI integration is off (the calls say why).
  void prepare() override;

 private:
  QCoro::Task<Json> searchPhotos(std::shared_ptr<OpenLibrary> library, Json arguments);
  Json photoDetails(OpenLibrary& library, const Json& arguments);
  Json listPeople(OpenLibrary& library, const Json& arguments);
  Json listPlaces(OpenLibrary& library, const Json& arguments);
  Json listCountries(OpenLibrary& library, const Json& arguments);
  Json listTrips(OpenLibrary& library, const Json& arguments);
  Json showInZentu(OpenLibrary& library, const Json& arguments);

  static DatabaseService& enabledLibrary(OpenLibrary& library);
  std::optional<Json> thumbnailContent(const MediaItem& item) const;

  LibraryAccess& _library;
  LinkOpener _openLink;
  SearchLog _searchLog;
};

}  // namespace mcp
}  // namespace zentu
