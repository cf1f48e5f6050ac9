// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/search_road_controller.h"

#include "app/screens/home/browse_controller.h"
#include "app/screens/home/browse_texts.h"
#include "app/screens/home/empty_results_texts.h"

#include "app/screens/home/home_texts.h"
#include "app/screens/home/search_texts.h"
#include "app/services/cloud/analytics_service.h"
#include "app/services/cloud/private_mode_state.h"
#include "app/services/library/database_service.h"
#include "app/services/query/search_coordinator.h"
#include "app/utils/clock.h"
#include "app/utils/failure_text.h"
#include "app/utils/log.h"
#include "shared/query/chip_cache_expander.h"

#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

namespace zentu {
namespace {

// Runs Home's searches and keeps the state that the page draws from. A typed query waits out a
// pause and goes to runSearch, a chip builds a plan for runPlan, and findSimilar starts from a
// photo. Each of these roads raises _runs, marks the page as searching, emits changed() and starts
// a detached coroutine, which writes its answer back only while _runs still holds the number it
// began with. The const methods store nothing: they work out the rows, chips, header and
// empty-page text from that state, together with the browse filter if one is set. Code that clears
// the page must therefore raise _runs too, or a late answer would fill it again.
const QString kSearchRoadTag = QStringLiteral("search");

// A run's own failures reach the page as its error; anything else is logged, never thrown into
// the event loop.
void runDetached(QCoro::Task<void> task) {
  // The task is handed over as a parameter, not a capture: parameters are moved into the
  // coroutine's frame, while this lambda is a temporary and its captures would be gone after the
  // first suspension. The coroutines started further down take self and their arguments as
  // parameters for the same reason.
  [](QCoro::Task<void> running) -> QCoro::Task<void> {
    try {
      co_await std::move(running);
    } catch (const std::exception& e) {
      logError(kSearchRoadTag, QStringLiteral("search run ended with an error: ") + QString::fromUtf8(e.what()));
    } catch (...) {
      logError(kSearchRoadTag, QStringLiteral("search run ended with an unknown error"));
    }
  }(std::move(task));
}

std::vector<SearchResult> fromRanked(const IntelligenceResult& answer) {
  std::vector<SearchResult> results;
  results.reserve(answer.photos.size());
  // Order and score are carried over as they came; the three remaining fields stay empty, since a
  // ranked photo is read here for its id and score alone.
  for (const RankedPhoto& photo : answer.photos) results.push_back({photo.mediaId, photo.score, {}, {}, {}});
  return results;
}

// Feeds the analytics event, which gets this number instead of the words. Runs of white space
// count as one break: "  red   car " gives 2, and blank text gives 0.
qint64 wordCount(const QString& query) {
  static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
  return query.trimmed().split(whiteSpace, Qt::SkipEmptyParts).size();
}

// The answer was judged by the picture index: the plain picture search, or a plan that kept words
// for it (a plan waiting for the index runs without them).
bool readPictures(const IntelligenceCoordinatorResult& answer) {
  // A plan settles the question alone; the path is looked at only for an answer without one. A
  // group chip's plan holds no semantic queries, so its answer does not count as read from
  // pictures.
  if (answer.plan) return !answer.plan->semanticQueries.empty();
  return answer.path == IntelligencePath::pureSigLip && !answer.pictureWait;
}

// The same clusters with the same counts: a part of the library shown anew may count them otherwise.
bool sameClusters(const std::vector<EntityCluster>& a, const std::vector<EntityCluster>& b) {
  // The form of std::equal with both ends also compares the lengths, so a list that is merely the
  // start of the other is not the same. Order counts as well: the same two clusters swapped are a
  // change.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const EntityCluster& x, const EntityCluster& y) {
    return x.id == y.id && x.photoCount == y.photoCount;
  });
}

}  // namespace

// Built at the first call and kept until the program ends, so references to it stay valid. Each
// emotion has to be a key that ChipCacheExpander knows, or tapEmotionChip returns without doing
// anything; the label is what becomes the page's query text.
const std::vector<EmotionChip>& emotionChips() {
  static const std::vector<EmotionChip> chips{
      {QStringLiteral("happy"), QStringLiteral("Happy moments")},
      {QStringLiteral("peaceful"), QStringLiteral("Peaceful moments")},
      {QStringLiteral("cozy"), QStringLiteral("Cozy times")},
      {QStringLiteral("joyful"), QStringLiteral("Joyful celebrations")},
  };
  return chips;
}

SearchRoadController::SearchRoadController(SearchRoadInputs inputs, QObject* parent)
    : QObject(parent), _in(inputs), _writes(inputs.database) {}

// Only the waiting pause is cancelled. A coroutine under way goes on, finds its QPointer null when
// it resumes and leaves without touching the controller.
SearchRoadController::~SearchRoadController() { cancelDebounce(); }

// Either pointer may be null. Without the search service neither a typed query nor find similar
// runs; without the coordinator typed queries fall back to the plain semantic search and the chips
// do nothing.
void SearchRoadController::setEngine(SearchService* searchService, SearchCoordinator* coordinator) {
  _searchService = searchService;
  _coordinator = coordinator;
  emit changed();
  // _pictureModelAbsence is what the shown answer was told when its run began. If the model is
  // there by now, that answer's notice is out of date, so the query is asked again.
  if (_pictureModelAbsence && !currentModelAbsence()) runShownAgain();
}

void SearchRoadController::setMediaTypeFilter(const QString& filter) {
  if (filter == _mediaTypeFilter) return;
  _mediaTypeFilter = filter;
  emit changed();
  runShownAgain();
}

// Asks the shown query again by the road it came from. The chips have to be checked first: while
// one is in force _queryText holds its label, which would otherwise be searched as typed words.
void SearchRoadController::runShownAgain() {
  // A query still waiting out the field's pause runs anew anyway; similar photos are narrowed to
  // the media type where they are shown (displayResults).
  if (_debounce || _findSimilarSource || _queryText.isEmpty() || !_searchService) return;
  if (_activeEmotionChip) {
    tapEmotionChip(*_activeEmotionChip);
  } else if (_activeEntityChip) {
    tapEntityChip(*_activeEntityChip);
  } else {
    // The text is the same as before, so runSearch would see no new query and keep the steps; they
    // are put back here. The chip branches do this themselves when called without isExpansion.
    _showMoreSteps = 0;
    runSearch(_queryText);
  }
}

void SearchRoadController::setVideoIds(QSet<qint64> videoIds) {
  // The set is replaced whole and never altered in place, so a DisplayedResults made earlier can
  // go on reading the one it shares.
  _videoIds = std::make_shared<const QSet<qint64>>(std::move(videoIds));
  emit changed();
}

void SearchRoadController::setReadiness(qint64 ready, qint64 total) {
  if (ready == _ready && total == _total) return;
  _ready = ready;
  _total = total;
  emit changed();
}

void SearchRoadController::setScanRunning(bool running) {
  if (running == _scanRunning) return;
  _scanRunning = running;
  emit changed();
}

// Every step asks for the whole answer again with a higher limit, not for the next page. With a
// setting of 100 and a step of 50, say, two steps ask for 200.
qint64 SearchRoadController::effectiveSearchTopN() {
  return _in.database.getSearchResultLimit() + kShowMoreStep * _showMoreSteps;
}

SearchSensitivity SearchRoadController::effectiveSensitivity() {
  // From the first step on the loosest match is used whatever the setting says, because a higher
  // limit alone brings nothing once the stricter match has run out.
  return _showMoreSteps > 0 ? SearchSensitivity::looselyRelated : _in.database.getSearchSensitivity();
}

void SearchRoadController::setBrowse(BrowseController* browse) { _browse = browse; }

bool SearchRoadController::resultsGridActive() const {
  return !_queryText.isEmpty() || _findSimilarSource.has_value() || (_browse != nullptr && _browse->filter());
}

// A query typed under a browse filter searches within it. The filter's own media show until an
// answer is in: an answer with nothing in it shows nothing, not the whole filter beside a count
// of none.
DisplayedResults SearchRoadController::displayed() const {
  const bool browsing = _browse != nullptr && _browse->filter();
  const bool answerShown = (!_queryText.isEmpty() || _findSimilarSource) && !_searching;
  // Take a filter with 40 photos and a query typed under it. While the first run is under way the
  // results are empty and _searching is set, so the 40 stay. If the answer is empty, answerShown
  // is true and the empty results are shown; if it holds 10, those are shown, narrowed to the
  // filter's ids by the next line.
  DisplayedResults shown{.base = browsing && _results->empty() && !answerShown ? _browse->sharedResults() : _results};
  if (browsing && !_results->empty()) shown.within = _browse->sharedIds();
  if (_mediaTypeFilter == QLatin1String("videos") || _mediaTypeFilter == QLatin1String("photos")) {
    shown.videoIds = _videoIds;
    shown.wantVideos = _mediaTypeFilter == QLatin1String("videos");
  }
  return shown;
}

bool SearchRoadController::showMoreVisible() {
  if (!resultsGridActive() || _findSimilarSource || _searching || _results->empty()) return false;
  if (!_fieldHasText && !_activeEmotionChip && !_activeEntityChip) return false;
  // Counts the answer before the filter and the media type narrow it, since the limit and the
  // total apply to the answer and not to the tiles left on the page.
  const auto shown = static_cast<qint64>(_results->size());
  // A known total decides alone: 100 shown of 120 offers more, 100 of 100 does not, even before
  // the first step. Without one, if a first step asked for 150 and 130 came back, the limit was
  // not filled and the button goes.
  if (_totalMatches) return *_totalMatches > shown;
  // The plain semantic search counts nothing: more may exist while a step fills its limit, and
  // the first step loosens the match.
  return _showMoreSteps == 0 || shown >= effectiveSearchTopN();
}

// The order is the rule: videos hide both rows, and groups matching the typed words win over the
// emotion chips. Those appear only on an idle page with the picture model present, as their plans
// are made of phrases for the picture index.
ChipRow SearchRoadController::chipRow() const {
  if (_mediaTypeFilter == QLatin1String("videos")) return ChipRow::none;
  if (!_entitySuggestions.empty()) return ChipRow::entity;
  if (!_fieldHasText && !resultsGridActive() && !currentModelAbsence()) return ChipRow::emotion;
  return ChipRow::none;
}

std::optional<PictureModelAbsence> SearchRoadController::currentModelAbsence() const {
  // With no callback given the model counts as present.
  return _in.pictureModelAbsence ? _in.pictureModelAbsence() : std::nullopt;
}

// Has a meaning only while the page shows no tile; it does not check that itself. The first reason
// that fits wins, so the narrower ones come before the general ones.
EmptyResults SearchRoadController::emptyResultsReason() const {
  const bool browsing = _browse != nullptr && _browse->filter();
  // A filter's own photos come from the library's lists, not the search index: an empty page
  // says why rather than that the index is still learning.
  if (browsing && _queryText.isEmpty() && !_findSimilarSource) {
    return _browse->pending() ? EmptyResults::filterStillReading : EmptyResults::filterShowsNothing;
  }
  if (_pictureWait && _pictureWait->wholeQuery) return EmptyResults::waitsForPictures;
  // The answer holds matches, so what narrows them left none: waiting changes nothing of that.
  if (!_results->empty()) {
    // With both a browse filter and a media type in force, the filter is the one named.
    if (browsing) return EmptyResults::filterExcludesAll;
    if (displayed().videoIds) return EmptyResults::kindExcludesAll;
  }
  // Items still without a picture vector (a few lag behind at any time) can match a later try of
  // an answer read from the picture index; a running scan can bring matches of any query.
  const bool pictureIndexLearning = _total - _ready >= 3;
  // With 1000 items, 998 ready means two are lagging, which is taken as normal and gives noMatch;
  // at 997 the index counts as learning. The readiness matters only for an answer read from
  // pictures, a running scan for any answer.
  if (_scanRunning || (_answerReadPictures && pictureIndexLearning)) return EmptyResults::stillLearning;
  return EmptyResults::noMatch;
}

// The cases that dereference the browse filter rely on emptyResultsReason giving those reasons
// only while a filter is set. A new reason tied to the filter has to keep to that.
QString SearchRoadController::emptyResultsText() const {
  switch (emptyResultsReason()) {
    case EmptyResults::filterShowsNothing: return browse_texts::nothingToShow(*_browse->filter());
    case EmptyResults::filterStillReading: return browse_texts::stillReading(*_browse->filter());
    case EmptyResults::waitsForPictures:
      return _pictureModelAbsence ? search_texts::pictureModelMissing(*_pictureModelAbsence)
                                  : search_texts::kWholeQueryWaits;
    case EmptyResults::stillLearning: return search_texts::kStillLearning;
    case EmptyResults::filterExcludesAll: return empty_results_texts::filterExcludesAll(*_browse->filter(), _queryText);
    case EmptyResults::kindExcludesAll: return empty_results_texts::kindExcludesAll(_mediaTypeFilter);
    case EmptyResults::noMatch: return empty_results_texts::noMatch(_queryText, _mediaTypeFilter);
  }
  return search_texts::kNoResults;
}

std::optional<QString> SearchRoadController::pictureWaitNotice() const {
  // When the whole query waits there are no partial results to put a notice over: the empty page
  // says it through emptyResultsText.
  if (!_pictureWait || _pictureWait->wholeQuery) return std::nullopt;
  if (_pictureModelAbsence) return search_texts::pictureModelNotice(*_pictureModelAbsence);
  return search_texts::pictureWaitNotice(_pictureWait->words);
}

std::optional<QString> SearchRoadController::resultsHeaderTitle() const {
  if (_findSimilarSource) return std::nullopt;
  if (_browse != nullptr && _browse->filter()) return browse_texts::headerTitle(*_browse->filter());
  if (_queryText.isEmpty()) return std::nullopt;
  return search_texts::kSearchResultsTitle;
}

std::optional<QString> SearchRoadController::resultsHeaderSubtitle() const {
  if (_findSimilarSource || _browse == nullptr || !_browse->filter()) return std::nullopt;
  if (!_queryText.isEmpty()) return browse_texts::refinedBy(_queryText);
  // Only a shortfall is worth a line: 9 found of 12 requested is told, 12 of 12 is not. A query
  // typed within the filter takes the line first.
  if (const HandoffBrowseFilter* handoff = _browse->handoff(); handoff && handoff->foundCount < handoff->requestedCount) {
    return browse_texts::foundHere(handoff->foundCount, handoff->requestedCount);
  }
  return std::nullopt;
}

bool SearchRoadController::showsBackToAssistant() const {
  return !_findSimilarSource && _browse != nullptr && _browse->handoff() != nullptr;
}

bool SearchRoadController::showsClearFilters() const {
  // Without a title there is no header to clear from, which also rules out similar photos, as
  // resultsHeaderTitle returns nothing for them.
  if (!resultsHeaderTitle()) return false;
  // A browse filter always offers its way out; a chip's results only while the field is empty.
  return (_browse != nullptr && _browse->filter()) || !_fieldHasText;
}

// Changes the text from the program's side and tells the field through fieldTextSet; it starts no
// search. onSearchChanged is the counterpart for text coming from the field, which is why
// clearField calls both.
void SearchRoadController::setFieldText(const QString& text) {
  _fieldText = text;
  _fieldHasText = !text.trimmed().isEmpty();
  emit fieldTextSet(text);
}

void SearchRoadController::cancelDebounce() { _debounce.reset(); }

void SearchRoadController::onSearchChanged(const QString& text) {
  _fieldText = text;
  _fieldHasText = !text.trimmed().isEmpty();
  // Each change drops the pause begun by the one before, so only the text left standing for
  // kDebounceMs is searched.
  cancelDebounce();
  if (!_fieldHasText) {
    // Makes a run under way stale; its answer would otherwise appear on a page whose field is
    // already empty.
    ++_runs;
    _queryText.clear();
    _results = shareResults({});
    _totalMatches.reset();
    _lastDurationMs.reset();
    _searching = false;
    _interpretation.reset();
    _unavailableDimensions.clear();
    _unreadWords.clear();
    _corrections.clear();
    _pictureWait.reset();
    _pictureModelAbsence.reset();
    _entitySuggestions.clear();
    emit changed();
    return;
  }
  std::vector<EntityCluster> suggestions = entitySuggestionsFor(text);
  // The old list is kept when ids and counts agree, so typing on within the same matches leaves
  // the offered chips as they are.
  if (!sameClusters(suggestions, _entitySuggestions)) _entitySuggestions = std::move(suggestions);
  emit changed();
  QPointer<SearchRoadController> guard(this);
  _debounce = _in.timers.startSingleShot(kDebounceMs, [guard, text] {
    if (guard) guard->runSearch(text);
  });
}

void SearchRoadController::clearField() {
  setFieldText({});
  onSearchChanged({});
}

std::vector<EntityCluster> SearchRoadController::entitySuggestionsFor(const QString& text) {
  const QString trimmed = text.trimmed();
  // One letter would match too much to be of use: "a" gives nothing, "an" is looked up. The lookup
  // is held to the part of the library now shown, so groups of the other part are not offered.
  if (trimmed.size() < 2) return {};
  return _in.database.findEntityClustersByQueryTokens(
      trimmed, _in.privateMode.isPrivate() ? LibraryPart::privatePart : LibraryPart::publicPart);
}

void SearchRoadController::runSearch(const QString& query) {
  _debounce.reset();
  if (!_searchService || query.trimmed().isEmpty()) return;
  // Has to be read before _queryText is overwritten. "Show more results" passes the same text and
  // keeps its steps; a new text starts again at the plain limit.
  const bool changedQuery = query != _queryText;
  _searching = true;
  _queryText = query;
  if (changedQuery) _showMoreSteps = 0;
  // The typed query is what the page shows now, not a chip.
  _activeEmotionChip.reset();
  _activeEntityChip.reset();
  ++_runs;
  emit changed();

  // A QCoro task starts at once and runs up to its first suspension inside this call, so it reads
  // the _runs value just raised above. The previous results stay on the page until the answer
  // replaces them.
  runDetached([](SearchRoadController* self, QString q) -> QCoro::Task<void> {
    QPointer<SearchRoadController> guard(self);
    // stale() must be asked after each co_await and before self is touched again: it tests the
    // guard first, as the controller may be gone by then. The answer is gathered in locals until
    // that check has passed, so an overtaken run leaves no trace in the page's state.
    const quint64 run = self->_runs;
    // An answer, or a failure, of a run that a later run, a cleared page or a change of the part
    // of the library shown has overtaken: it would show what the page no longer asks.
    const auto stale = [&] { return !guard || self->_runs != run; };
    const qint64 startMs = self->_in.clock.nowMs();
    // The engine may load while the run is under way: the run is told by the one it began on.
    const std::optional<PictureModelAbsence> absence = self->currentModelAbsence();
    const qint64 topN = self->effectiveSearchTopN();
    const SearchSensitivity sensitivity = self->effectiveSensitivity();
    std::vector<SearchResult> results;
    std::optional<QString> interpretation;
    std::vector<QString> dimensions;
    std::vector<query::UnreadWord> unread;
    std::vector<query::SpellingCorrection> corrections;
    std::optional<PictureWait> pictureWait;
    std::optional<IntelligencePath> path;
    std::optional<qint64> totalMatches;
    // The plain semantic index answers from pictures alone.
    bool answerReadPictures = true;
    try {
      if (self->_coordinator) {
        IntelligenceCoordinatorResult answer = co_await self->_coordinator->execute(q, self->_mediaTypeFilter, topN, sensitivity);
        if (stale()) co_return;
        path = answer.path;
        results = fromRanked(answer.result);
        totalMatches = answer.result.totalMatches;
        interpretation = answer.result.interpretation;
        dimensions = answer.result.unavailableDimensions;
        unread = answer.result.unreadWords;
        corrections = answer.result.corrections;
        pictureWait = answer.pictureWait;
        answerReadPictures = readPictures(answer);
      } else {
        std::vector<SearchResult> found = co_await self->_searchService->search(q, self->_mediaTypeFilter, sensitivity, topN);
        if (stale()) co_return;
        results = std::move(found);
      }
    } catch (...) {
      // A run that has been overtaken fails in silence; an error about a query no longer on the
      // page would only puzzle the user.
      if (stale()) co_return;
      self->failRun(QStringLiteral("Search"), std::current_exception());
      co_return;
    }
    // The plain search reports no path, so _planPathUsed then keeps its earlier value.
    if (path) self->_planPathUsed = *path != IntelligencePath::pureSigLip;
    // Counted only for a typed run whose answer is still wanted. A refused write is logged and
    // nothing more: the results are there and should not be lost over a counter.
    self->_writes.write([](DatabaseService& library) { library.incrementSearchCount(); },
                        [](std::exception_ptr refusal) {
                          if (!refusal) return;
                          logError(QStringLiteral("search"),
                                   QStringLiteral("the search count was not written: ") + errorText(refusal));
                        });
    const qint64 durationMs = self->_in.clock.nowMs() - startMs;
    self->_results = shareResults(std::move(results));
    self->_totalMatches = totalMatches;
    self->_searching = false;
    self->_lastDurationMs = durationMs;
    self->_interpretation = std::move(interpretation);
    self->_unavailableDimensions = std::move(dimensions);
    self->_unreadWords = std::move(unread);
    self->_corrections = std::move(corrections);
    self->_pictureWait = std::move(pictureWait);
    self->_answerReadPictures = answerReadPictures;
    // Kept only while the answer waits for pictures, since setEngine takes a stored absence as the
    // sign that the shown query should be asked again.
    self->_pictureModelAbsence = self->_pictureWait ? absence : std::nullopt;
    emit self->changed();

    // The sensitivity reported is the user's setting, which differs from the one the run used
    // after "Show more results". The result count is taken before any narrowing on the page.
    QJsonObject properties{
        {QStringLiteral("query_word_count"), wordCount(q)},
        {QStringLiteral("results_returned"), static_cast<qint64>(self->_results->size())},
        {QStringLiteral("duration_ms"), durationMs},
        {QStringLiteral("sensitivity"), QString::fromUtf8(searchSensitivityName(self->_in.database.getSearchSensitivity()).data())},
        {QStringLiteral("private_mode"), self->_in.privateMode.isPrivate()},
    };
    // Keeps what follows the first dot of the path's log text: "a.b" is sent as "b".
    if (path) properties.insert(QStringLiteral("intelligence_path"), logText(*path).section(u'.', 1));
    self->_in.analytics.track(QStringLiteral("search_executed"), properties);
  }(this, query));
}

// The step is raised first because the limits are worked out from it. The same road is then taken
// again, the chips being told that this is an expansion so that they do not set the steps back to
// zero.
void SearchRoadController::showMore() {
  ++_showMoreSteps;
  emit changed();
  if (_activeEmotionChip) {
    tapEmotionChip(*_activeEmotionChip, true);
  } else if (_activeEntityChip) {
    tapEntityChip(*_activeEntityChip, true);
  } else {
    runSearch(_queryText);
  }
}

// chip may refer to the content of _activeEmotionChip itself, as runShownAgain and showMore pass
// it, so that member must not be reset before chip's last use. The same holds for cluster and
// _activeEntityChip in tapEntityChip.
void SearchRoadController::tapEmotionChip(const EmotionChip& chip, bool isExpansion) {
  if (!_coordinator) return;
  const query::ChipCacheExpander expander;
  if (!expander.has(chip.emotion.toStdString())) return;
  const query::ChipCacheEntry entry = expander.expand(chip.emotion.toStdString());

  query::QueryPlan plan;
  plan.structuredFilters.feelings.recognized = chip.emotion.toStdString();
  for (const std::string& phrase : entry.phrases) plan.semanticQueries.push_back({phrase, query::SemanticMode::optional});
  plan.sort = {query::SortBy::date, query::SortOrder::desc};
  // Has to come before the limit is set, which is worked out from the steps.
  if (!isExpansion) _showMoreSteps = 0;
  plan.limit = effectiveSearchTopN();
  plan.interpretation = entry.message;
  plan.decompositionSource = query::DecompositionSource::local;

  setFieldText({});
  cancelDebounce();
  // A chip asks the whole library part, not the filter in force, so the filter goes and
  // displayed() will not narrow the answer to it.
  if (_browse != nullptr) _browse->clear();
  _searching = true;
  // The label stands in for a query, so that resultsGridActive() is true although the field is
  // empty.
  _queryText = chip.label;
  _activeEmotionChip = chip;
  _activeEntityChip.reset();
  _planPathUsed = true;
  _entitySuggestions.clear();
  _unavailableDimensions.clear();
  _unreadWords.clear();
  _corrections.clear();
  _pictureWait.reset();
  _pictureModelAbsence.reset();
  emit changed();
  runPlan(std::move(plan), QStringLiteral("emotion_chip_applied"), {{QStringLiteral("emotion"), chip.emotion}});
}

// The plan's limit starts from the group's own count and not from the user's result limit: a group
// of 30 asks for 30 at first and for 30 plus one kShowMoreStep after the first step. A cluster
// without an id cannot be asked for and is ignored.
void SearchRoadController::tapEntityChip(const EntityCluster& cluster, bool isExpansion) {
  if (!_coordinator || !cluster.id) return;
  if (!isExpansion) _showMoreSteps = 0;
  query::QueryPlan plan;
  plan.structuredFilters.entityClusters.clusterIds = std::vector<std::int64_t>{*cluster.id};
  plan.sort = {query::SortBy::date, query::SortOrder::desc};
  // The group's count may lag behind its members: each step of "Show more results" reaches further.
  plan.limit = cluster.photoCount + kShowMoreStep * _showMoreSteps;
  plan.interpretation = search_texts::entityInterpretation(cluster).toStdString();
  plan.decompositionSource = query::DecompositionSource::local;

  setFieldText({});
  cancelDebounce();
  if (_browse != nullptr) _browse->clear();
  _searching = true;
  _queryText = search_texts::entityName(cluster);
  _activeEmotionChip.reset();
  _activeEntityChip = cluster;
  _entitySuggestions.clear();
  _unavailableDimensions.clear();
  _unreadWords.clear();
  _corrections.clear();
  _pictureWait.reset();
  _pictureModelAbsence.reset();
  emit changed();
  runPlan(std::move(plan), QStringLiteral("entity_chip_applied"),
          {{QStringLiteral("cluster_entity_type"), cluster.entityType}, {QStringLiteral("cluster_photo_count"), cluster.photoCount}});
}

// Both chips end here. The caller has already checked the coordinator and set the page's state;
// this raises _runs, so the chip overtakes any earlier run. Unlike runSearch it does not add to
// the library's search count.
void SearchRoadController::runPlan(query::QueryPlan plan, const QString& analyticsEvent, QJsonObject analyticsProperties) {
  ++_runs;
  runDetached([](SearchRoadController* self, query::QueryPlan chipPlan, QString event, QJsonObject properties) -> QCoro::Task<void> {
    QPointer<SearchRoadController> guard(self);
    const quint64 run = self->_runs;
    const auto stale = [&] { return !guard || self->_runs != run; };
    const qint64 startMs = self->_in.clock.nowMs();
    const std::optional<PictureModelAbsence> absence = self->currentModelAbsence();
    IntelligenceCoordinatorResult answer;
    try {
      answer = co_await self->_coordinator->executePlan(std::move(chipPlan), self->_mediaTypeFilter);
    } catch (...) {
      if (stale()) co_return;
      self->failRun(QStringLiteral("Search"), std::current_exception());
      co_return;
    }
    if (stale()) co_return;
    const qint64 durationMs = self->_in.clock.nowMs() - startMs;
    self->_results = shareResults(fromRanked(answer.result));
    self->_totalMatches = answer.result.totalMatches;
    self->_searching = false;
    self->_lastDurationMs = durationMs;
    self->_interpretation = answer.result.interpretation;
    self->_unavailableDimensions = answer.result.unavailableDimensions;
    self->_unreadWords = answer.result.unreadWords;
    self->_corrections = answer.result.corrections;
    self->_pictureWait = answer.pictureWait;
    self->_answerReadPictures = readPictures(answer);
    self->_pictureModelAbsence = self->_pictureWait ? absence : std::nullopt;
    emit self->changed();
    properties.insert(QStringLiteral("results_returned"), static_cast<qint64>(answer.result.photos.size()));
    properties.insert(QStringLiteral("duration_ms"), durationMs);
    self->_in.analytics.track(event, properties);
  }(this, std::move(plan), analyticsEvent, std::move(analyticsProperties)));
}

// Ends the waiting state and leaves the rest alone, so results from before the failed run remain.
// Called only after stale() has been ruled out, as it clears _searching for the run now in force.
void SearchRoadController::failRun(const QString& context, const std::exception_ptr& error) {
  _searching = false;
  emit changed();
  emit errorRaised(home::friendlyError(context, error));
}

void SearchRoadController::findSimilar(const MediaItem& item) {
  if (!_searchService || !item.id) return;
  emit detailPanelCloseRequested();
  _findSimilarSource = item;
  _queryText.clear();
  _lastDurationMs.reset();
  // Emptied at once, unlike for a typed query: the old results would otherwise stand under a
  // header that already speaks of similar photos.
  _results = shareResults({});
  _totalMatches.reset();
  _interpretation.reset();
  _unavailableDimensions.clear();
  _unreadWords.clear();
  _corrections.clear();
  _pictureWait.reset();
  _pictureModelAbsence.reset();
  _searching = true;
  ++_runs;
  emit changed();

  runDetached([](SearchRoadController* self, qint64 mediaId) -> QCoro::Task<void> {
    QPointer<SearchRoadController> guard(self);
    const quint64 run = self->_runs;
    const auto stale = [&] { return !guard || self->_runs != run; };
    // The plain settings are read, not the effective ones, because showMoreVisible() offers no
    // further steps for similar photos.
    const SearchSensitivity sensitivity = self->_in.database.getSearchSensitivity();
    const qint64 limit = self->_in.database.getSearchResultLimit();
    std::vector<SearchResult> similar;
    try {
      similar = co_await self->_searchService->findSimilar(mediaId, sensitivity, limit);
    } catch (...) {
      if (stale()) co_return;
      self->failRun(QStringLiteral("Find similar"), std::current_exception());
      co_return;
    }
    if (stale()) co_return;
    self->_results = shareResults(std::move(similar));
    self->_totalMatches.reset();
    self->_answerReadPictures = true;
    self->_searching = false;
    emit self->changed();
  }(this, *item.id));
}

// The query from before is not brought back, as findSimilar emptied it. With a browse filter in
// force displayed() falls back to its photos; otherwise the results grid closes.
void SearchRoadController::clearFindSimilar() {
  ++_runs;
  _findSimilarSource.reset();
  _results = shareResults({});
  _totalMatches.reset();
  _searching = false;
  emit changed();
}

// The full way out: field, browse filter, chips, steps and similar photos all go, in contrast to
// clearSearchState, which drops the query and its answer and leaves those in place.
void SearchRoadController::clearAll() {
  ++_runs;
  cancelDebounce();
  if (_browse != nullptr) _browse->clear();
  setFieldText({});
  _queryText.clear();
  _results = shareResults({});
  _totalMatches.reset();
  _searching = false;
  _lastDurationMs.reset();
  _interpretation.reset();
  _unavailableDimensions.clear();
  _unreadWords.clear();
  _corrections.clear();
  _pictureWait.reset();
  _pictureModelAbsence.reset();
  _entitySuggestions.clear();
  _showMoreSteps = 0;
  _activeEmotionChip.reset();
  _activeEntityChip.reset();
  _findSimilarSource.reset();
  emit changed();
}

void SearchRoadController::clearSearchState() {
  ++_runs;
  _queryText.clear();
  _results = shareResults({});
  _totalMatches.reset();
  _lastDurationMs.reset();
  _searching = false;
  _interpretation.reset();
  _unavailableDimensions.clear();
  _unreadWords.clear();
  _corrections.clear();
  _pictureWait.reset();
  _pictureModelAbsence.reset();
  _entitySuggestions.clear();
  emit changed();
}

// Only places the text in the field; no run starts from here.
void SearchRoadController::takePendingFirstSearch(const QString& query) { setFieldText(query); emit changed(); }

void SearchRoadController::onLibraryPartChanged() {
  ++_runs;
  // The query in the field, run or still waiting out the field's pause, is asked again as if just
  // typed: after the pause, on the part then shown, and not at all if the page goes first.
  const bool typedQueryInForce = _fieldHasText && (_debounce || _queryText == _fieldText);
  // Cleared only after the check above, which compares it with the field: a typed "beach" that was
  // run matches and is asked again, while a chip's label does not count because the field is
  // empty.
  _queryText.clear();
  _results = shareResults({});
  _totalMatches.reset();
  _searching = false;
  _lastDurationMs.reset();
  _interpretation.reset();
  _unavailableDimensions.clear();
  _unreadWords.clear();
  _corrections.clear();
  _pictureWait.reset();
  _pictureModelAbsence.reset();
  _showMoreSteps = 0;
  _planPathUsed = false;
  _activeEmotionChip.reset();
  _activeEntityChip.reset();
  _findSimilarSource.reset();
  if (typedQueryInForce) {
    // Emits changed() itself, so this branch needs no emit of its own. It also looks up the
    // suggestions again for the part now shown and starts a new pause.
    onSearchChanged(_fieldText);
  } else {
    // The suggestions shown for the words in the field count the items of the part now shown.
    if (!_entitySuggestions.empty()) _entitySuggestions = entitySuggestionsFor(_fieldText);
    emit changed();
  }
}

}  // namespace zentu
