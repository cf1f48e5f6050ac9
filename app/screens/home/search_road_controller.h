// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The Home page's search state and what changes it: the search field with its 300 ms wait, a
// query's run through the coordinator (or the plain semantic index while no coordinator
// exists), "Show more results", the emotion and entity chips, "find similar", and what the
// results area shows for all of them. The widgets only show this state and forward the user's
// actions; the Home page owns the media type filter, the video ids and the error banner and
// hands them in.

#include "app/models/entity_cluster.h"
#include "app/models/intelligence_result.h"
#include "app/models/media_item.h"
#include "app/screens/home/displayed_results.h"
#include "app/screens/home/picture_model_absence.h"
#include "app/services/library/ordered_library_writes.h"
#include "app/utils/timer_source.h"
#include "app/services/query/search_service.h"
#include "shared/query/query_plan.h"
#include "shared/search_sensitivity.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zentu {

class AnalyticsService;
class BrowseController;
class Clock;
class DatabaseService;
class PrivateModeState;
class SearchCoordinator;

struct EmotionChip {
  QString emotion;
  QString label;
  bool operator==(const EmotionChip&) const = default;
};

// The four feelings offered on the idle page, in their order.
const std::vector<EmotionChip>& emotionChips();

struct SearchRoadInputs {
  DatabaseService& database;
  AnalyticsService& analytics;
  PrivateModeState& privateMode;
  TimerSource& timers;
  const Clock& clock;
  // Why the picture model is missing now; none while it is loaded. Unset: it is loaded.
  std::function<std::optional<PictureModelAbsence>()> pictureModelAbsence = {};
};

enum class ChipRow { none, emotion, entity };

// Why the results area shows nothing, told from the search's state and never from its words: a
// later try is said to help only where it can.
enum class EmptyResults {
  // A browse filter without a query, none of whose photos can be shown.
  filterShowsNothing,
  // A browse filter whose photos are still being read, long after it was chosen.
  filterStillReading,
  // The query is nothing but words for the picture index, which is not there yet.
  waitsForPictures,
  // A later try can find more: a scan of the folders runs, or the answer read the picture index
  // while it still lacks some of the library.
  stillLearning,
  // Items match, but none of them is in the browse filter.
  filterExcludesAll,
  // Items match, but none of them is of the media type chosen.
  kindExcludesAll,
  // Nothing matches, and waiting will not change that.
  noMatch,
};

class SearchRoadController : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 kDebounceMs = 300;
  static constexpr qint64 kShowMoreStep = 300;

  explicit SearchRoadController(SearchRoadInputs inputs, QObject* parent = nullptr);
  ~SearchRoadController() override;

  // ---- what the Home page hands in
  // Set once the search engine has loaded; the coordinator may stay none. An answer shown that
  // went without the picture model is asked again of the engine that now has it.
  void setEngine(SearchService* searchService, SearchCoordinator* coordinator);
  // A change while a query's answer is shown asks it again in the new type, so that the whole
  // answer is narrowed, not only the part already on screen.
  void setMediaTypeFilter(const QString& filter);
  void setVideoIds(QSet<qint64> videoIds);
  // Ready and total items of the semantic index, for the empty-result line.
  void setReadiness(qint64 ready, qint64 total);
  // A scan of the folders runs: any query may find more once it has ended.
  void setScanRunning(bool running);
  // The browse road whose filter narrows the results; it must outlive this controller.
  void setBrowse(BrowseController* browse);

  // ---- state
  const QString& fieldText() const { return _fieldText; }
  bool fieldHasText() const { return _fieldHasText; }
  const QString& queryText() const { return _queryText; }
  const std::vector<SearchResult>& results() const { return *_results; }
  bool isSearching() const { return _searching; }
  std::optional<qint64> lastSearchDurationMs() const { return _lastDurationMs; }
  const std::optional<QString>& interpretation() const { return _interpretation; }
  const std::vector<QString>& unavailableDimensions() const { return _unavailableDimensions; }
  const std::vector<query::UnreadWord>& unreadWords() const { return _unreadWords; }
  const std::vector<query::SpellingCorrection>& corrections() const { return _corrections; }
  // The words of the last answer's query that wait for the picture index, if any.
  const std::optional<PictureWait>& pictureWait() const { return _pictureWait; }
  const std::vector<EntityCluster>& entitySuggestions() const { return _entitySuggestions; }
  int showMoreSteps() const { return _showMoreSteps; }
  bool planPathUsed() const { return _planPathUsed; }
  const std::optional<EmotionChip>& activeEmotionChip() const { return _activeEmotionChip; }
  const std::optional<EntityCluster>& activeEntityChip() const { return _activeEntityChip; }
  // Every match of the answer shown, when its road counts them (plans do).
  std::optional<qint64> totalMatches() const { return _totalMatches; }
  const std::optional<MediaItem>& findSimilarSource() const { return _findSimilarSource; }
  bool hasSearchService() const { return _searchService != nullptr; }

  qint64 effectiveSearchTopN();
  SearchSensitivity effectiveSensitivity();

  // ---- what the results area shows
  bool resultsGridActive() const;
  // What the grid shows while it is active: a query's results, or until its first answer a browse
  // filter's media; under a filter a query's are narrowed to its media, and the media type narrows
  // either.
  DisplayedResults displayed() const;
  // Those results themselves: a pass over every one of them.
  std::vector<SearchResult> displayResults() const { return displayed().narrowed(); }
  bool showMoreVisible();
  // The emotion chips need the picture model: while it is missing the idle page offers none.
  ChipRow chipRow() const;
  // Why an empty display with no search running shows nothing, and what it says of it.
  EmptyResults emptyResultsReason() const;
  // Its text; where the query needs the missing picture model, it says why the model is missing.
  QString emptyResultsText() const;
  // The notice beside the results of a query some of whose words waited: for the picture index,
  // or for the missing picture model. None when no word waited or the query was nothing else.
  std::optional<QString> pictureWaitNotice() const;
  // The header above the results; none while a find-similar source is set (the page titles
  // those with the source's name).
  std::optional<QString> resultsHeaderTitle() const;
  // The line beside the title: the query that refines a browse filter, or how much of a
  // handed-over set this computer holds.
  std::optional<QString> resultsHeaderSubtitle() const;
  // "Back to Assistant" stands in the header of handed-over photos.
  bool showsBackToAssistant() const;
  bool showsClearFilters() const;

  // ---- user actions
  // A change of the field's text by the user.
  void onSearchChanged(const QString& text);
  // The clear button: empties the field and handles the empty text.
  void clearField();
  void showMore();
  void tapEmotionChip(const EmotionChip& chip, bool isExpansion = false);
  void tapEntityChip(const EntityCluster& cluster, bool isExpansion = false);
  void findSimilar(const MediaItem& item);
  void clearFindSimilar();
  // "Clear filters" and the Home reset: the field, the wait and every result go.
  void clearAll();
  // A first query chosen during onboarding: into the field, without running it.
  void takePendingFirstSearch(const QString& query);
  // A browse filter applied while the field is empty: the query, results and chips go, the
  // field and the wait stay.
  void clearSearchState();

  // ---- what the Home page tells
  // Private mode changed, and with it the part of the library the search index reads. Nothing of
  // the part left stays on screen: its results, the query they answer and similar photos go at
  // once, and a run still under way is dropped when it answers. The field keeps its text, and a
  // query typed there runs again after the field's pause, on the part now shown.
  void onLibraryPartChanged();

 signals:
  void changed();
  // The field's text was set from here (chips, clearing, onboarding); the field takes it without
  // treating it as the user's edit.
  void fieldTextSet(const QString& text);
  // A failure for the Home page's error banner.
  void errorRaised(const QString& text);
  // Find similar closes the detail panel.
  void detailPanelCloseRequested();

 private:
  void setFieldText(const QString& text);
  void cancelDebounce();
  void runSearch(const QString& query);
  void runPlan(query::QueryPlan plan, const QString& analyticsEvent, QJsonObject analyticsProperties);
  // A run that failed stops searching, then tells the page's error banner.
  void failRun(const QString& context, const std::exception_ptr& error);
  // Asks the answer shown again: its typed query or its chip.
  void runShownAgain();
  std::vector<EntityCluster> entitySuggestionsFor(const QString& text);
  std::optional<PictureModelAbsence> currentModelAbsence() const;

  SearchRoadInputs _in;
  // The search count's writes: each syncs the library's journal, which took the UI thread up to
  // 95 ms on a loaded machine.
  OrderedLibraryWrites _writes;
  BrowseController* _browse = nullptr;
  SearchService* _searchService = nullptr;
  SearchCoordinator* _coordinator = nullptr;
  QString _mediaTypeFilter = QStringLiteral("all");
  SharedIds _videoIds = std::make_shared<const QSet<qint64>>();
  qint64 _ready = 0;
  qint64 _total = 0;
  bool _scanRunning = false;

  QString _fieldText;
  bool _fieldHasText = false;
  std::unique_ptr<Timer> _debounce;
  QString _queryText;
  SharedResults _results = shareResults({});
  bool _searching = false;
  std::optional<qint64> _lastDurationMs;
  std::optional<QString> _interpretation;
  std::vector<QString> _unavailableDimensions;
  std::vector<query::UnreadWord> _unreadWords;
  std::vector<query::SpellingCorrection> _corrections;
  std::optional<PictureWait> _pictureWait;
  // The answer shown was judged, in part or whole, by the picture index.
  bool _answerReadPictures = false;
  // Why the picture model was missing when the words of _pictureWait were asked; none when it was
  // loaded.
  std::optional<PictureModelAbsence> _pictureModelAbsence;
  std::vector<EntityCluster> _entitySuggestions;
  int _showMoreSteps = 0;
  bool _planPathUsed = false;
  std::optional<EmotionChip> _activeEmotionChip;
  std::optional<EntityCluster> _activeEntityChip;
  std::optional<qint64> _totalMatches;
  std::optional<MediaItem> _findSimilarSource;
  // Counts the runs begun and what drops an answer under way (a cleared page, another part of the
  // library shown): a run's answer lands only while the count stands where it did at its start,
  // so an earlier query answering late never replaces a later one's results.
  quint64 _runs = 0;
};

}  // namespace zentu
