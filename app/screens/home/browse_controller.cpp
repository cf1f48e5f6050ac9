// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/browse_controller.h"

#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/log.h"
#include "app/utils/release_on_worker.h"

#include <QPointer>

namespace zentu {

// Holds which browse filter is active and the media it stands for, and reads both category lists
// and filter media from the library off the UI thread. A picked item becomes a filter, apply()
// makes it current, and the ids and results arrive together through _take(), which announces them.
// A handed-over filter brings its ids along and skips the read. Each apply() and clear() raises
// _generation, so a read that ends late can tell it is no longer wanted.
BrowseFilter browseFilterFor(const CategoryItem& item) {
  switch (item.category) {
    case InsightCategory::people: return PeopleBrowseFilter{item.label, item.id};
    case InsightCategory::locations: return LocationBrowseFilter{item.label, item.id};
    case InsightCategory::countries: return CountryBrowseFilter{item.label, item.countryCode};
    case InsightCategory::trips: return TripBrowseFilter{item.label, item.id};
  }
  return PeopleBrowseFilter{item.label, item.id};
}

// Trims the ends and folds inner runs of whitespace into one space: "  Rome   2024 " becomes "Rome
// 2024". Whitespace alone gives no name.
std::optional<QString> userTripName(const QString& typed) {
  QString name = typed.simplified();
  if (name.isEmpty()) return std::nullopt;
  return name;
}

QString countryFlag(const QString& countryCode) {
  const QString code = countryCode.trimmed().toUpper();
  if (code.size() != 2) return {};
  QString flag;
  for (const QChar letter : code) {
    // One character outside A to Z rejects the whole code, so half a flag is not returned.
    if (letter < QLatin1Char('A') || letter > QLatin1Char('Z')) return {};
    // Regional indicator symbols run in alphabetical order from U+1F1E6 for A, and a pair of them
    // shows as a flag. "de" becomes "DE": D is 3 further on, U+1F1E9, and E is 4, U+1F1EA.
    const char32_t indicator = U'\U0001F1E6' + static_cast<char32_t>(letter.unicode() - u'A');
    // The symbols lie above U+FFFF, so each takes two QChars and can't be appended as a single
    // one.
    flag += QString::fromUcs4(&indicator, 1);
  }
  return flag;
}

QString flagOrFallback(const QString& countryCode) {
  const QString flag = countryFlag(countryCode);
  return flag.isEmpty() ? QStringLiteral("🌐") : flag;
}

BrowseController::BrowseController(DatabaseService& database, TimerSource& timers, QObject* parent)
    : QObject(parent), _database(database), _timers(timers) {}

std::optional<InsightCategory> BrowseController::selectedCategory() const {
  return _filter ? browseFilterCategory(*_filter) : std::nullopt;
}

const HandoffBrowseFilter* BrowseController::handoff() const {
  return _filter ? std::get_if<HandoffBrowseFilter>(&*_filter) : nullptr;
}

namespace {

// The media of a category filter, from the store (public items only).
std::vector<qint64> photosOf(DatabaseService& store, const BrowseFilter& filter) {
  if (const auto* trip = std::get_if<TripBrowseFilter>(&filter)) return store.getPhotoIdsForTrip(trip->tripId);
  if (const auto* country = std::get_if<CountryBrowseFilter>(&filter)) {
    return store.getPhotoIdsForCountry(country->countryCode);
  }
  if (const auto* place = std::get_if<LocationBrowseFilter>(&filter)) {
    return store.getPhotoIdsForLocation(place->locationId);
  }
  // std::get throws for any other alternative. A handed-over filter must not come this far;
  // apply() deals with it before any read.
  return store.getPhotoIdsForFaceCluster(std::get<PeopleBrowseFilter>(filter).faceClusterId);
}

std::vector<CategoryItem> itemsOf(DatabaseService& store, InsightCategory category) {
  std::vector<CategoryItem> items;
  switch (category) {
    case InsightCategory::people:
      for (const FaceCluster& cluster : store.getAllFaceClusters(kNamedPeople)) {
        items.push_back(CategoryItem{.category = category,
                                     .label = cluster.name.value_or(QString()),
                                     .photoCount = cluster.photoCount,
                                     .id = cluster.id.value_or(0),
                                     .representativeFaceId = cluster.representativeFaceId});
      }
      break;
    case InsightCategory::locations:
      for (const LocationRecord& place : store.getAllLocations(LibraryPart::publicPart)) {
        items.push_back(CategoryItem{.category = category,
                                     .label = place.name,
                                     .photoCount = place.photoCount,
                                     .id = place.id.value_or(0),
                                     .country = place.country.value_or(QString())});
      }
      break;
    case InsightCategory::countries:
      for (const CountryPhotoCount& country : store.getCountryPhotoCounts(LibraryPart::publicPart)) {
        // The label comes from the filter's own factory, so the name in the list is the one the
        // filter would carry.
        const CountryBrowseFilter filter = CountryBrowseFilter::forCountry(country);
        items.push_back(CategoryItem{
            .category = category, .label = filter.label, .photoCount = country.photoCount, .countryCode = country.countryCode});
      }
      break;
    case InsightCategory::trips:
      for (const TripRecord& trip : store.listAllTrips(LibraryPart::publicPart)) {
        const TripBrowseFilter filter = TripBrowseFilter::forTrip(trip);
        items.push_back(CategoryItem{
            .category = category, .label = filter.label, .photoCount = trip.photoCount, .id = filter.tripId});
      }
      break;
  }
  return items;
}

}  // namespace

// A failed read is logged and gives an empty list, so the caller doesn't have to catch anything
// from the store.
QCoro::Task<std::vector<CategoryItem>> BrowseController::loadItems(InsightCategory category) {
  std::vector<CategoryItem> items;
  try {
    std::vector<CategoryItem> read = co_await useLibraryOffThread(
        _database, [category](DatabaseService& store) { return itemsOf(store, category); },
        OffThreadLibrary{.priority = kPromptWorkPriority});
    items = std::move(read);
  } catch (const std::exception& error) {
    // A popover with nothing in it says so; the failure is for the log.
    logError(QStringLiteral("browse"), QStringLiteral("reading a category failed: ") + QString::fromUtf8(error.what()));
  }
  co_return items;
}

namespace {

// A filter's media as the roads use them, made where its ids were read: for a trip that holds
// every item of the library they take the UI thread a good part of a second.
struct FilterMedia {
  SharedIds ids;
  SharedResults results;
};

FilterMedia filterMedia(const std::vector<qint64>& ids) {
  std::vector<SearchResult> results;
  results.reserve(ids.size());
  // These photos were not ranked by a search, so they share one score and their order is the order
  // of the ids.
  for (const qint64 id : ids) results.push_back(SearchResult{.mediaId = id, .score = 0.0});
  // The set answers whether an id belongs to the filter; the list keeps the order. An id given
  // twice is once in the set but twice in the list.
  return FilterMedia{std::make_shared<const QSet<qint64>>(ids.begin(), ids.end()), shareResults(std::move(results))};
}

}  // namespace

void BrowseController::apply(const BrowseFilter& filter) {
  // Raised before anything else, so a read still under way for the previous filter no longer
  // matches when it ends.
  const quint64 generation = ++_generation;
  _filter = filter;
  // The old media go at once, so the previous filter's photos are not shown under the new filter
  // while its own are read.
  _dropMedia();
  _stopWaiting();
  if (const auto* handoff = std::get_if<HandoffBrowseFilter>(&filter)) {
    FilterMedia media = filterMedia(handoff->mediaIds);
    // The ids are already here, so the media are in place before apply() returns and changed() is
    // emitted once, with no pending state in between.
    _take(std::move(media.ids), std::move(media.results));
    return;
  }
  _pending = true;
  // Marks the read as slow only if it is still running after kSlowReadMs. A quicker one stops the
  // timer in _take(), so _slow stays false.
  _slowRead = _timers.startSingleShot(kSlowReadMs, [this] {
    _slowRead.reset();
    _slow = true;
    emit changed();
  });
  emit changed();
  // The lambda captures nothing and takes its values as parameters, which are copied into the
  // coroutine's frame. Captures would live in the lambda object, which is gone once this statement
  // ends, while the coroutine may still be waiting.
  [](QPointer<BrowseController> self, BrowseFilter wanted, quint64 generation) -> QCoro::Task<void> {
    // Starts as valid empty media, so a failed read still ends in _take(): the waiting stops and
    // the filter shows no photos.
    FilterMedia media = filterMedia({});
    try {
      FilterMedia read = co_await useLibraryOffThread(
          self->_database, [wanted](DatabaseService& store) { return filterMedia(photosOf(store, wanted)); },
          OffThreadLibrary{.priority = kPromptWorkPriority});
      media = std::move(read);
    } catch (const std::exception& error) {
      logError(QStringLiteral("browse"), QStringLiteral("reading a filter's photos failed: ") + QString::fromUtf8(error.what()));
    }
    // The controller may be gone or have moved on during the wait. If A was applied as generation
    // 5 and B as 6, A's read returns with 5, differs from 6, and its media are let go without
    // touching B's.
    if (!self || self->_generation != generation) {
      releaseOnWorker(std::move(media));
      co_return;
    }
    self->_take(std::move(media.ids), std::move(media.results));
  }(this, filter, generation);
}

void BrowseController::_stopWaiting() {
  _slowRead.reset();
  _slow = false;
}

void BrowseController::_take(SharedIds ids, SharedResults results) {
  // Cleared before changed() is emitted, so listeners see the finished state along with the new
  // media.
  _pending = false;
  _stopWaiting();
  _ids = std::move(ids);
  _results = std::move(results);
  emit changed();
}

void BrowseController::_dropMedia() {
  // Puts empty objects in place of the old ones, not null pointers, because clear() reads through
  // both without a check. The old ones go to a worker, since freeing the media of a large library
  // takes time too.
  releaseOnWorker(std::make_pair(std::exchange(_ids, std::make_shared<const QSet<qint64>>()),
                                 std::exchange(_results, shareResults({}))));
}

// Takes the typed text by value because a reference could dangle while the coroutine waits. False
// covers a blank name, a failed or refused write, and a controller destroyed meanwhile.
QCoro::Task<bool> BrowseController::renameTrip(qint64 tripId, QString typed) {
  const std::optional<QString> name = userTripName(typed);
  if (!name) co_return false;
  // Made before the wait, so that afterwards it tells whether the members may still be used.
  QPointer<BrowseController> self(this);
  bool renamed = false;
  try {
    renamed = co_await useLibraryOffThread(
        _database, [tripId, name = *name](DatabaseService& store) { return store.renameTrip(tripId, name); },
        OffThreadLibrary{.access = DatabaseService::Access::readWrite, .priority = kPromptWorkPriority});
  } catch (const std::exception& error) {
    logError(QStringLiteral("browse"), QStringLiteral("renaming a trip failed: ") + QString::fromUtf8(error.what()));
  }
  if (!self || !renamed) co_return false;
  // The filter is looked at after the wait, since the user may have left the trip by then. Only a
  // filter still on this trip takes the new label; its photos stay, as a new name doesn't change
  // them.
  if (auto* trip = _filter ? std::get_if<TripBrowseFilter>(&*_filter) : nullptr; trip != nullptr && trip->tripId == tripId) {
    trip->label = *name;
    emit changed();
  }
  co_return true;
}

void BrowseController::clear() {
  // Comes before the early return, so every call makes earlier reads outdated, even when there is
  // nothing to clear.
  ++_generation;
  // Nothing is set, so listeners are spared a changed() that would tell them nothing new.
  if (!_filter && _ids->isEmpty() && _results->empty()) return;
  _pending = false;
  _stopWaiting();
  _filter.reset();
  _dropMedia();
  emit changed();
}

}  // namespace zentu
