// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/browse_texts.h"

namespace zentu::browse_texts {

// Builds the browse road's sentences from a filter, a category, a count, a query or a device
// label. The functions keep no state and can be called in any order: they join fixed English
// pieces around their argument, which goes in unchanged. What depends on a filter is chosen by the
// alternative the variant holds, and what depends on a category by a switch. The messages for an
// empty page and for a slow read share one helper for their wording.
QString headerTitle(const BrowseFilter& filter) {
  if (const auto* handoff = std::get_if<HandoffBrowseFilter>(&filter)) {
    return QStringLiteral("From your assistant: '") + handoff->label + QStringLiteral("'");
  }
  // A trip named after no place ("Trip Jun 10–17, 2023", "Trip with dogs (…)", or just "Trip")
  // names its kind itself.
  if (const auto* trip = std::get_if<TripBrowseFilter>(&filter);
      trip != nullptr && (trip->label == QLatin1String("Trip") || trip->label.startsWith(QLatin1String("Trip ")))) {
    // The label stands without brackets, since the general form would give "Filtered Results: Trip
    // (Trip Jun 10–17, 2023)". The blank in the tested "Trip " matters: a trip labelled "Tripoli"
    // does not match and becomes "Filtered Results: Trip (Tripoli)".
    return QStringLiteral("Filtered Results: ") + trip->label;
  }
  // A variant holds one alternative at a time, so at most one of these tests sets the kind. An
  // alternative without a test here would leave it empty and the header with nothing before its
  // brackets.
  QString kind;
  if (std::holds_alternative<PeopleBrowseFilter>(filter)) kind = QStringLiteral("People");
  if (std::holds_alternative<LocationBrowseFilter>(filter)) kind = QStringLiteral("Location");
  if (std::holds_alternative<CountryBrowseFilter>(filter)) kind = QStringLiteral("Country");
  if (std::holds_alternative<TripBrowseFilter>(filter)) kind = QStringLiteral("Trip");
  return QStringLiteral("Filtered Results: ") + kind + QStringLiteral(" (") + browseFilterLabel(filter) + QStringLiteral(")");
}

QString refinedBy(const QString& query) { return QStringLiteral("Refined by: \"") + query + QStringLiteral("\""); }

QString foundHere(qint64 found, qint64 requested) {
  return QString::number(found) + QStringLiteral(" of ") + QString::number(requested) + QStringLiteral(" found on this computer");
}

QString categoryLabel(InsightCategory category) {
  switch (category) {
    case InsightCategory::people: return QStringLiteral("People");
    case InsightCategory::locations: return QStringLiteral("Locations");
    case InsightCategory::countries: return QStringLiteral("Countries");
    case InsightCategory::trips: return QStringLiteral("Trips");
  }
  // Reached only by a value outside the four cases. The switch has no default, so a compiler can
  // warn when a new category lacks its label.
  return {};
}

QString emptyMessage(InsightCategory category) {
  switch (category) {
    case InsightCategory::people: return QStringLiteral("No named people yet. Name faces in Settings → People.");
    case InsightCategory::locations:
    case InsightCategory::countries: return QStringLiteral("No locations detected. Photos need GPS data to resolve.");
    case InsightCategory::trips: return QStringLiteral("No trips detected yet.");
  }
  return {};
}

QString noMatches(const QString& filterText) { return QStringLiteral("No matches for \"") + filterText + QStringLiteral("\"."); }

QString photoCount(qint64 count) {
  // Only exactly 1 takes the singular: 0 gives "0 photos". The number has no group separators, so
  // 1200 gives "1200 photos".
  return QString::number(count) + (count == 1 ? QStringLiteral(" photo") : QStringLiteral(" photos"));
}

namespace {

// Whose photos a filter's page shows: "this trip's".
QString whosePhotos(const BrowseFilter& filter) {
  // The words must fit before " photos" in both callers, as in "None of this trip's photos" and
  // "Still reading this trip's photos". Handed-over photos have no owner to name and fall through
  // to "these".
  if (std::holds_alternative<PeopleBrowseFilter>(filter)) return QStringLiteral("this person's");
  if (std::holds_alternative<LocationBrowseFilter>(filter)) return QStringLiteral("this place's");
  if (std::holds_alternative<CountryBrowseFilter>(filter)) return QStringLiteral("this country's");
  if (std::holds_alternative<TripBrowseFilter>(filter)) return QStringLiteral("this trip's");
  return QStringLiteral("these");
}

}  // namespace

QString nothingToShow(const BrowseFilter& filter) {
  return QStringLiteral("None of ") + whosePhotos(filter) +
         QStringLiteral(" photos can be shown: they were removed from the library or are in a private folder.");
}

QString stillReading(const BrowseFilter& filter) {
  return QStringLiteral("Still reading ") + whosePhotos(filter) +
         QStringLiteral(" photos: the library is busy, and they show as soon as they are read.");
}

QString searchWithinHint(const QString& label) {
  return QStringLiteral("Search within ") + label + QStringLiteral(" photos…");
}

QString fullPhotoOn(const QString& deviceLabel) { return QStringLiteral("Full photo is on ") + deviceLabel; }
QString openOn(const QString& deviceLabel) { return QStringLiteral("Open on ") + deviceLabel; }
QString openingOn(const QString& deviceLabel) { return QStringLiteral("Opening on ") + deviceLabel + QStringLiteral("…"); }
QString couldNotReach(const QString& deviceLabel) {
  return QStringLiteral("Couldn't reach ") + deviceLabel + QStringLiteral(" right now.");
}

}  // namespace zentu::browse_texts
