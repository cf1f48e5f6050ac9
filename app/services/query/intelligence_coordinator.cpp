// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/query/intelligence_coordinator.h"

#include "app/models/utf8_texts.h"
#include "app/services/cloud/api_service.h"
#include "app/services/library/database_service.h"
#include "app/services/library/library_reader.h"
#include "app/services/library/off_thread_library.h"
#include "app/services/query/intelligence_execution_engine.h"
#include "app/services/query/parser_inputs.h"
#include "app/services/query/search_service.h"
#include "app/utils/clock.h"
#include "app/utils/log.h"
#include "shared/query/chip_cache_expander.h"

#include <QRegularExpression>

#include <algorithm>
#include <exception>

namespace zentu {
namespace {

QString mediaTypeForToggle(const QString& mediaToggle) {
  if (mediaToggle == QLatin1String("photos")) return QStringLiteral("image");
  if (mediaToggle == QLatin1String("videos")) return QStringLiteral("video");
  return {};
}

// Patterns of wording the local parser cannot serve. \w and \b stay ASCII (no Unicode
// properties), as the parser's own tokens are.
const std::vector<QRegularExpression>& failedParsePatterns() {
  static const std::vector<QRegularExpression> patterns{
      QRegularExpression(QStringLiteral(R"(\bour\s+\w+)")),
      QRegularExpression(QStringLiteral(R"(\b\w+'s\s+\w+)")),
      QRegularExpression(QStringLiteral(R"(\bthe\s+\w+\s+(trip|party|wedding|reunion)\b)")),
      QRegularExpression(QStringLiteral(R"(^\s*how\s+(many|much)\b)")),
      QRegularExpression(QStringLiteral(R"(^\s*(what|which|when|where|who)\b)")),
  };
  return patterns;
}

query::QueryPlan withEmotionExpansion(const query::QueryPlan& plan, const query::ChipCacheEntry& entry) {
  query::QueryPlan expanded = plan;
  for (const std::string& phrase : entry.phrases) {
    expanded.semanticQueries.push_back({phrase, query::SemanticMode::optional});
  }
  expanded.interpretation = entry.message;
  return expanded;
}

std::optional<std::string> recognizedFeeling(const query::QueryPlan& plan) {
  const std::optional<std::string>& feeling = plan.structuredFilters.feelings.recognized;
  if (!feeling || feeling->empty()) return std::nullopt;
  return feeling;
}

// A term as the user typed it: the local reading ends with the leftover words in the user's
// letter case ("Lisbon, 2023, Sunset at Belém", "Searching for: Sunset at Belém"), the term
// holds them folded.
QString typedTerm(const QString& term, const QString& interpretation) {
  const qsizetype at = interpretation.size() - term.size();
  if (at < 1 || interpretation[at - 1] != u' ' || !interpretation.endsWith(term, Qt::CaseInsensitive)) return term;
  return interpretation.mid(at);
}

// The words of the plan's terms as the user gave them: the feeling that the chip phrases stand for,
// then the required terms (the query's leftover words); all terms when neither is there.
std::vector<QString> wordsOfTerms(const query::QueryPlan& plan) {
  std::vector<QString> words;
  if (const std::optional<std::string>& feeling = plan.structuredFilters.feelings.recognized; feeling && !feeling->empty()) {
    words.push_back(QString::fromStdString(*feeling));
  }
  const QString interpretation = QString::fromStdString(plan.interpretation);
  for (const query::SemanticQuery& query : plan.semanticQueries) {
    if (query.mode == query::SemanticMode::required) {
      words.push_back(typedTerm(QString::fromStdString(query.term), interpretation));
    }
  }
  if (words.empty()) {
    for (const query::SemanticQuery& query : plan.semanticQueries) {
      words.push_back(typedTerm(QString::fromStdString(query.term), interpretation));
    }
  }
  return words;
}

// A feeling selects nothing by itself: only its phrases, scored against the pictures, do.
bool selectsWithoutTerms(const query::QueryPlan& plan) {
  query::StructuredFilters filters = plan.structuredFilters;
  filters.feelings = {};
  return filters.hasAny();
}

// The local reading ends with the leftover words ("Lisbon, 2023, sunset"); they go with the terms.
QString withoutTerms(QString interpretation, const std::vector<query::SemanticQuery>& terms) {
  for (const query::SemanticQuery& query : terms) {
    const QString tail = QStringLiteral(", ") + QString::fromStdString(query.term);
    // The reading keeps the user's letter case; the term is folded.
    if (interpretation.endsWith(tail, Qt::CaseInsensitive)) interpretation.chop(tail.size());
  }
  return interpretation;
}

}  // namespace

IntelligenceCoordinator::IntelligenceCoordinator(ApiService& api, bool cloudPathEnabled, DatabaseService& database,
                                                 PlanRunner runPlan, SearchService& searchService, const Clock& clock,
                                                 QTimeZone timeZone, LibraryReader* reader)
    : _api(api),
      _cloudPathEnabled(cloudPathEnabled),
      _database(database),
      _runPlan(std::move(runPlan)),
      _searchService(searchService),
      _clock(clock),
      _timeZone(std::move(timeZone)),
      _reader(reader) {}

std::unique_ptr<IntelligenceCoordinator> IntelligenceCoordinator::create(ApiService& api, DatabaseService& database,
                                                                        LibraryReader* reader,
                                                                        SearchService& searchService,
                                                                        const Clock& clock) {
  auto engine = std::make_shared<IntelligenceExecutionEngine>(database, searchService, reader);
  PlanRunner runPlan = [engine](query::QueryPlan plan) { return engine->execute(std::move(plan)); };
  return std::make_unique<IntelligenceCoordinator>(api, database.getIntelligenceCloudPathEnabled(), database,
                                                   std::move(runPlan), searchService, clock,
                                                   QTimeZone::systemTimeZone(), reader);
}

bool IntelligenceCoordinator::hasTriedAndFailedSignals(const QString& text, const query::QueryPlan& plan) {
  if (!plan.unavailableDimensions.empty()) return true;
  const QString lower = text.toLower();
  if (lower.contains(QLatin1Char(',')) || lower.contains(QLatin1String(" and ")) || lower.contains(QLatin1String(" but "))) {
    return true;
  }
  for (const QRegularExpression& pattern : failedParsePatterns()) {
    if (pattern.match(lower).hasMatch()) return true;
  }
  return false;
}

query::QueryPlan IntelligenceCoordinator::applyMediaFilterOverride(const query::QueryPlan& plan, const QString& mediaToggle) {
  const std::string wanted = mediaTypeForToggle(mediaToggle).toStdString();
  if (wanted.empty()) return plan;
  if (plan.structuredFilters.file.mediaType == wanted) return plan;
  query::QueryPlan narrowed = plan;
  query::StructuredFilters& filters = narrowed.structuredFilters;
  filters.file.mediaType = wanted;
  // What only the other kind holds goes: a photo has no transcript, and a video no groups or
  // colours of its own. A photo's colour stays ("red photos" with the Photos switch on).
  if (wanted == "video") {
    filters.entityClusters = {};
    filters.color = {};
  } else {
    filters.transcript = {};
  }
  return narrowed;
}

query::QueryPlan IntelligenceCoordinator::capPlanResults(const query::QueryPlan& plan, qint64 topN) {
  if (plan.limit != query::QueryPlan::kDefaultLimit) return plan;
  query::QueryPlan capped = plan;
  capped.limit = topN;
  return capped;
}

void IntelligenceCoordinator::countOnlyTheAsked(qint64 askedLimit, IntelligenceResult& result) {
  if (askedLimit == query::QueryPlan::kDefaultLimit || !result.totalMatches) return;
  result.totalMatches = std::min(*result.totalMatches, static_cast<qint64>(result.photos.size()));
}

QCoro::Task<bool> IntelligenceCoordinator::captionCoverageSufficient() {
  const bool sufficient = co_await useLibraryOffThread(
      _database,
      [](DatabaseService& library) {
        const qint64 images = library.countMediaOfType(QStringLiteral("image"));
        if (images == 0) return false;
        const qint64 captioned = library.countCaptionedMedia();
        return static_cast<double>(captioned) / static_cast<double>(images) >= 0.5;
      },
      OffThreadLibrary{.priority = kPromptWorkPriority});
  co_return sufficient;
}

QCoro::Task<IntelligenceCoordinatorResult> IntelligenceCoordinator::execute(QString text, QString mediaToggle, qint64 topN,
                                                                            SearchSensitivity sensitivity) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) co_return IntelligenceCoordinatorResult{};

  const QDateTime now = QDateTime::fromMSecsSinceEpoch(_clock.nowMs(), _timeZone);
  QueryReading reading = co_await readQuery(trimmed, now);
  const query::QueryPlan localPlan = std::move(reading.plan);
  const query::StructuredFilters& filters = localPlan.structuredFilters;

  const bool triedAndFailed = hasTriedAndFailedSignals(trimmed, localPlan);
  const bool mediaTypeOnly = filters.isMediaTypeOnly();
  const std::optional<std::string> feeling = recognizedFeeling(localPlan);
  const query::ChipCacheExpander expander;
  const bool feelingHasChip = feeling && expander.has(*feeling);
  const bool feelingNeedsHelp = feeling && (triedAndFailed || !feelingHasChip);
  bool clustersWithoutCaptions = false;
  if (filters.isEntityClustersOnly()) {
    const bool covered = co_await captionCoverageSufficient();
    clustersWithoutCaptions = !covered;
  }

  // A query of words that only ask ("show me my photos") leaves nothing to select by and nothing
  // for the picture model: it asks for everything, as the plan without filters gives it.
  const bool asksForEverything = !filters.hasAny() && localPlan.semanticQueries.empty();
  if ((filters.hasAny() || asksForEverything) && !(mediaTypeOnly && triedAndFailed) && !feelingNeedsHelp &&
      !clustersWithoutCaptions) {
    query::QueryPlan plan = applyMediaFilterOverride(localPlan, mediaToggle);
    if (feelingHasChip) plan = withEmotionExpansion(plan, expander.expand(*feeling));
    const qint64 askedLimit = plan.limit;
    plan = capPlanResults(plan, topN);
    IntelligenceCoordinatorResult answer = co_await runPlan(std::move(plan), IntelligencePath::localFilterPlan);
    countOnlyTheAsked(askedLimit, answer.result);
    co_return answer;
  }

  if (_cloudPathEnabled && (triedAndFailed || feelingNeedsHelp)) {
    std::optional<IntelligenceCoordinatorResult> fromCloud =
        co_await tryCloudPath(trimmed, reading.context.toJson(), mediaToggle, topN);
    if (fromCloud) co_return std::move(*fromCloud);
  }

  // Words read in the photos answer through the plan, beside the picture model's matches (or
  // alone, without the model): the plain picture search knows nothing of them.
  const bool readInPictures = co_await wordsReadInPictures(localPlan);
  if (readInPictures) {
    query::QueryPlan plan = capPlanResults(applyMediaFilterOverride(localPlan, mediaToggle), topN);
    IntelligenceCoordinatorResult answer = co_await runPlan(std::move(plan), IntelligencePath::localFilterPlan);
    countOnlyTheAsked(localPlan.limit, answer.result);
    co_return answer;
  }

  IntelligenceResult fallback = resultWithReadingOf(localPlan);
  fallback.interpretation = QStringLiteral("Searching for: ") + trimmed;
  if (!picturesSearchable()) {
    co_return IntelligenceCoordinatorResult{IntelligencePath::pureSigLip, std::move(fallback), PictureWait{{trimmed}, true}};
  }
  std::vector<SearchResult> hits = co_await _searchService.search(trimmed, mediaToggle, sensitivity, topN);
  fallback.photos.reserve(hits.size());
  for (const SearchResult& hit : hits) fallback.photos.push_back({hit.mediaId, hit.score});
  co_return IntelligenceCoordinatorResult{IntelligencePath::pureSigLip, std::move(fallback)};
}

QCoro::Task<QueryReading> IntelligenceCoordinator::readQuery(QString text, QDateTime now) {
  std::shared_ptr<LocalQueryReader> queryReader = _queryReader;
  const LibraryPart part = _searchService.libraryPart();
  if (_reader == nullptr) co_return queryReader->read(_database, text, now, part);
  QueryReading reading = co_await _reader->read(
      [queryReader, text, now, part](DatabaseService& library) { return queryReader->read(library, text, now, part); });
  co_return reading;
}

QCoro::Task<std::optional<IntelligenceCoordinatorResult>> IntelligenceCoordinator::tryCloudPath(
    QString text, model_json::Json context, QString mediaToggle, qint64 topN) {
  _cloudThinking.setValue(true);
  try {
    query::QueryPlan cloudPlan = co_await _api.decompose(text, std::move(context));
    if (cloudPlan.structuredFilters.isEntityClustersOnly()) {
      const bool covered = co_await captionCoverageSufficient();
      if (!covered) {
        _cloudThinking.setValue(false);
        co_return std::nullopt;
      }
    }
    query::QueryPlan plan = capPlanResults(applyMediaFilterOverride(cloudPlan, mediaToggle), topN);
    IntelligenceCoordinatorResult answer = co_await runPlan(std::move(plan), IntelligencePath::cloudFilterPlan);
    countOnlyTheAsked(cloudPlan.limit, answer.result);
    _cloudThinking.setValue(false);
    co_return answer;
  } catch (const std::exception& error) {
    logInfo(QStringLiteral("search"), QStringLiteral("cloud query plan failed, falling back to semantic search: %1").arg(QString::fromUtf8(error.what())));
  } catch (...) {
    logInfo(QStringLiteral("search"), QStringLiteral("cloud query plan failed, falling back to semantic search"));
  }
  _cloudThinking.setValue(false);
  co_return std::nullopt;
}

QCoro::Task<IntelligenceCoordinatorResult> IntelligenceCoordinator::executePlan(query::QueryPlan plan, QString mediaToggle) {
  IntelligenceCoordinatorResult answer =
      co_await runPlan(applyMediaFilterOverride(plan, mediaToggle), IntelligencePath::localFilterPlan);
  co_return answer;
}

QCoro::Task<bool> IntelligenceCoordinator::wordsReadInPictures(query::QueryPlan plan) {
  if (plan.captionSearchTerms.empty()) co_return false;
  const std::vector<QString> terms = qtTexts(plan.captionSearchTerms);
  const QString expression = DatabaseService::ftsAllOf(QStringList(terms.begin(), terms.end()));
  if (expression.isEmpty()) co_return false;
  const LibraryPart part = _searchService.libraryPart();
  const bool found = co_await useLibraryOffThread(
      _database,
      [expression, part](DatabaseService& library) {
        return !library.matchRecognisedTextByFts(expression, std::nullopt, part).empty();
      },
      OffThreadLibrary{.priority = kPromptWorkPriority});
  co_return found;
}

bool IntelligenceCoordinator::picturesSearchable() const { return _searchService.holdsRows(); }

// Terms scored against no vectors would all score nothing, and a required one would drop every
// candidate: without vectors the plan runs on its other filters alone, and its words are told to
// be waiting for the picture index. A plan with nothing else to select by runs only for the
// words read in the photos, which need no picture index.
QCoro::Task<IntelligenceCoordinatorResult> IntelligenceCoordinator::runPlan(query::QueryPlan plan, IntelligencePath path) {
  if (plan.semanticQueries.empty() || picturesSearchable()) {
    query::QueryPlan ran = plan;
    IntelligenceResult ranked = co_await _runPlan(std::move(plan));
    co_return IntelligenceCoordinatorResult{path, std::move(ranked), std::nullopt, std::move(ran)};
  }
  PictureWait wait{wordsOfTerms(plan), !selectsWithoutTerms(plan)};
  bool readInPictures = false;
  if (wait.wholeQuery) readInPictures = co_await wordsReadInPictures(plan);
  if (readInPictures) {
    // The required terms score nothing, and the engine keeps the items whose words hold them.
    query::QueryPlan ran = plan;
    IntelligenceResult found = co_await _runPlan(std::move(plan));
    wait.wholeQuery = false;
    co_return IntelligenceCoordinatorResult{path, std::move(found), std::move(wait), std::move(ran)};
  }
  if (wait.wholeQuery) {
    IntelligenceResult nothing = resultWithReadingOf(plan);
    co_return IntelligenceCoordinatorResult{path, std::move(nothing), std::move(wait)};
  }
  plan.interpretation = withoutTerms(QString::fromStdString(plan.interpretation), plan.semanticQueries).toStdString();
  plan.semanticQueries.clear();
  query::QueryPlan ran = plan;
  IntelligenceResult ranked = co_await _runPlan(std::move(plan));
  co_return IntelligenceCoordinatorResult{path, std::move(ranked), std::move(wait), std::move(ran)};
}

}  // namespace zentu
