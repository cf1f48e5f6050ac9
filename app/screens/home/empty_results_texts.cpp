// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/empty_results_texts.h"

#include "app/screens/home/search_texts.h"

namespace zentu::empty_results_texts {
namespace {

// Builds the wording for a results area or page that has nothing to show, as functions of their
// arguments alone, with no state and no order of calls. Sentences that repeat the user's words
// trim them and put them in curly quotes through one helper; a second helper names the browse
// filter. Media types arrive as the strings "photos" and "videos", and what another value gives
// differs from function to function.
QString quoted(const QString& text) { return QStringLiteral("“") + text + QStringLiteral("”"); }

// "the trip “Lisbon”", "the photos of Anna", "the photos from “Porto”", "the photos from your
// assistant".
QString scope(const BrowseFilter& filter) {
  const QString& label = browseFilterLabel(filter);
  if (std::holds_alternative<TripBrowseFilter>(filter)) return QStringLiteral("the trip ") + quoted(label);
  if (std::holds_alternative<PeopleBrowseFilter>(filter)) {
    // A person can have an empty label, which would leave "the photos of " without an ending.
    return label.isEmpty() ? QStringLiteral("this person's photos") : QStringLiteral("the photos of ") + label;
  }
  if (std::holds_alternative<HandoffBrowseFilter>(filter)) return QStringLiteral("the photos from your assistant");
  // A filter kind added to the variant later would compile and land here, with its label in
  // quotes.
  return QStringLiteral("the photos from ") + quoted(label);
}

}  // namespace

QString noMatch(const QString& query, const QString& mediaType) {
  // Blanks alone count as no words; otherwise a query of two spaces would be answered with an
  // empty pair of quotes.
  if (query.trimmed().isEmpty()) return search_texts::kNoResults;
  if (mediaType == QLatin1String("photos")) {
    return QStringLiteral("No photo matches %1. Choose All to include videos.").arg(quoted(query.trimmed()));
  }
  if (mediaType == QLatin1String("videos")) {
    return QStringLiteral("No video matches %1. Choose All to include photos.").arg(quoted(query.trimmed()));
  }
  return QStringLiteral("Nothing in your library matches %1.").arg(quoted(query.trimmed()));
}

QString filterExcludesAll(const BrowseFilter& filter, const QString& query) {
  const QString what = query.trimmed().isEmpty() ? QStringLiteral("these results") : quoted(query.trimmed());
  // One arg call with both values fills %1 and %2 in a single pass. Chained calls would scan the
  // inserted label again, so a trip named "Top %2" would swallow the query.
  return QStringLiteral("Nothing in %1 matches %2. Clear filters to search all your photos.").arg(scope(filter), what);
}

QString kindExcludesAll(const QString& mediaType) {
  // Every value but "videos" is worded as a photo, "all" included, so the sentence fits only once
  // a media type is chosen.
  const QString kind = mediaType == QLatin1String("videos") ? QStringLiteral("video") : QStringLiteral("photo");
  return QStringLiteral("None of these results is a %1. Choose All to see them.").arg(kind);
}

QString heading(EmptyResults reason) {
  // There is no default case, so a compiler that checks enum switches can point out a reason added
  // later; the return after the switch covers a value outside the enumerators.
  switch (reason) {
    case EmptyResults::filterShowsNothing: return QStringLiteral("Nothing to show");
    case EmptyResults::filterStillReading: return QStringLiteral("Still reading these photos");
    case EmptyResults::waitsForPictures:
    case EmptyResults::stillLearning: return QStringLiteral("Not found yet");
    case EmptyResults::filterExcludesAll:
    case EmptyResults::kindExcludesAll:
    case EmptyResults::noMatch: return QStringLiteral("No matches");
  }
  return QStringLiteral("No matches");
}

PageEmptyTexts noFolders() {
  // The order is heading, sentence, action. All three are QString, so a swap would compile
  // unnoticed.
  return {QStringLiteral("Bring in your photos"),
          QStringLiteral("Choose a folder of photos and videos. Zentu indexes it on this computer, so you can search it "
                         "in your own words."),
          QStringLiteral("Add a folder")};
}

PageEmptyTexts privateWithoutFolders() {
  return {QStringLiteral("Nothing private here yet"),
          QStringLiteral("Mark a folder as private in Settings to see its photos here."),
          QStringLiteral("Choose a private folder")};
}

}  // namespace zentu::empty_results_texts
