// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The Home page's browse road: the filter in force (a person, a place, a country, a trip, or
// photos handed over from the Assistant page or another device), its media, and the items each
// insights category offers. The search road narrows its results to the filter's media.
//
// The category lists and the photos of a filter are the public part of the library only (the
// store's lists leave private folders out), and assistants never see private folders. While
// private mode shows the private part, the road is closed: no filter applies, the insights card
// is not shown, and a handed-over filter waits until private mode ends.

#include "app/models/browse_filter.h"
#include "app/models/library_insights.h"
#include "app/screens/home/displayed_results.h"
#include "app/services/query/search_service.h"
#include "app/utils/timer_source.h"

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QtGlobal>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace zentu {

class DatabaseService;

// One row of a category's popover.
struct CategoryItem {
  InsightCategory category = InsightCategory::people;
  QString label;
  qint64 photoCount = 0;
  qint64 id = 0;                             // face cluster, place or trip id
  QString countryCode;                       // countries
  QString country;                           // places: their country, may be empty
  std::optional<qint64> representativeFaceId;  // people
  bool operator==(const CategoryItem&) const = default;
};

// The filter a popover row applies.
BrowseFilter browseFilterFor(const CategoryItem& item);

// The name a user typed for a trip as it is kept: its blanks at either end dropped and every run
// of blanks inside (line breaks too) made one space; none when nothing is left.
std::optional<QString> userTripName(const QString& typed);

// The flag of a two-letter country code (regional indicator letters); empty for anything else.
QString countryFlag(const QString& countryCode);
// The flag, or a globe when the code makes none.
QString flagOrFallback(const QString& countryCode);

class BrowseController : public QObject {
  Q_OBJECT
 public:
  // A read of a filter's media still under way after this long is told on the page.
  static constexpr qint64 kSlowReadMs = 5000;

  BrowseController(DatabaseService& database, TimerSource& timers, QObject* parent = nullptr);
  DatabaseService& database() const { return _database; }

  const std::optional<BrowseFilter>& filter() const { return _filter; }
  const QSet<qint64>& ids() const { return *_ids; }
  SharedIds sharedIds() const { return _ids; }
  // One result per media id of the filter, in its order, each with score 0.
  const std::vector<SearchResult>& results() const { return *_results; }
  SharedResults sharedResults() const { return _results; }
  // The category whose tile is marked; none without a filter and for handed-over photos.
  std::optional<InsightCategory> selectedCategory() const;
  // The handed-over filter in force, or null.
  const HandoffBrowseFilter* handoff() const;

  // The filter's media are being read: the filter is in force but its results are not in yet.
  bool pending() const { return _pending; }
  // The read has been under way for kSlowReadMs or more: the page says it is still reading
  // rather than show an empty grid with no word.
  bool slow() const { return _slow; }

  // The rows of a category's popover, read anew at each call on a worker (a category can hold
  // thousands of places or trips).
  QCoro::Task<std::vector<CategoryItem>> loadItems(InsightCategory category);

  // Puts the filter in force at once and reads its media on a worker (a trip can hold every item
  // of the library); they come in later unless another filter, or none, was chosen meanwhile.
  void apply(const BrowseFilter& filter);
  void clear();
  // Gives the trip the name the user typed, written off the UI thread; the trip filter in force
  // takes it at once when it is that trip. False for a typed text that is no name, a trip gone
  // meanwhile (detected anew) and a failed write.
  QCoro::Task<bool> renameTrip(qint64 tripId, QString typed);

 signals:
  void changed();

 private:
  // The filter's media have come in.
  void _take(SharedIds ids, SharedResults results);
  // Drops the filter's media, freed on a worker.
  void _dropMedia();

  // Ends the quiet wait for the filter's media.
  void _stopWaiting();

  DatabaseService& _database;
  TimerSource& _timers;
  std::unique_ptr<Timer> _slowRead;
  bool _slow = false;
  std::optional<BrowseFilter> _filter;
  SharedIds _ids = std::make_shared<const QSet<qint64>>();
  SharedResults _results = shareResults({});
  bool _pending = false;
  // Counts the filters put in force and removed: a read whose number is no longer the last was
  // overtaken, and its media never show.
  quint64 _generation = 0;
};

}  // namespace zentu
