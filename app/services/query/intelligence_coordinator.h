// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Answers the home screen's searches. Each query is parsed on the device first; when the parse
// can be trusted its plan runs locally, when it plainly cannot (or a feeling needs words the
// device has none for) the cloud is asked to read the query, and when neither road fits the
// query falls back to plain semantic search over the image embeddings.
//
// The search service may hold no picture vectors (nothing uploaded yet, or no text model, see
// search_service.h): the words only pictures could judge then wait, and the answer says which.

#include "app/services/query/local_query_reader.h"
#include "app/services/query/search_coordinator.h"

#include <QTimeZone>

#include <functional>
#include <memory>

namespace zentu {

class ApiService;
class Clock;
class DatabaseService;
class LibraryReader;
class SearchService;

// Runs one plan to ranked media: the execution engine's candidate query and ranking.
using PlanRunner = std::function<QCoro::Task<IntelligenceResult>(query::QueryPlan plan)>;

class IntelligenceCoordinator final : public SearchCoordinator {
 public:
  // The query is read against the library's names through `reader` when there is one (off the
  // UI thread: the names of a large library take long to gather), else through `database`.
  IntelligenceCoordinator(ApiService& api, bool cloudPathEnabled, DatabaseService& database, PlanRunner runPlan,
                          SearchService& searchService, const Clock& clock,
                          QTimeZone timeZone = QTimeZone::systemTimeZone(), LibraryReader* reader = nullptr);

  // The coordinator of a loaded search index: the cloud road as the stored setting says, and an
  // execution engine of its own over the library and that index, reading the library through
  // `reader` when there is one. The reader and the index must outlive it.
  static std::unique_ptr<IntelligenceCoordinator> create(ApiService& api, DatabaseService& database,
                                                         LibraryReader* reader, SearchService& searchService,
                                                         const Clock& clock);

  QCoro::Task<IntelligenceCoordinatorResult> execute(QString text, QString mediaToggle, qint64 topN,
                                                     SearchSensitivity sensitivity) override;
  QCoro::Task<IntelligenceCoordinatorResult> executePlan(query::QueryPlan plan, QString mediaToggle) override;
  BoolNotifier& cloudThinking() override { return _cloudThinking; }

  // The wording that shows the local reading cannot be trusted: a flagged dimension, a list, a
  // contrast, a possessive, a named event or a question.
  static bool hasTriedAndFailedSignals(const QString& text, const query::QueryPlan& plan);
  // The plan narrowed to the media toggle's type; transcript and colour filters go with it, as
  // do entity clusters for videos.
  static query::QueryPlan applyMediaFilterOverride(const query::QueryPlan& plan, const QString& mediaToggle);
  // A plan that still has the default limit takes the number of results the screen wants.
  static query::QueryPlan capPlanResults(const query::QueryPlan& plan, qint64 topN);
  // A plan that names how many items it asks for (`askedLimit` is not the default: "the 3
  // newest") is answered by those alone: no more matches are counted than the answer holds, so
  // nothing offers more.
  static void countOnlyTheAsked(qint64 askedLimit, IntelligenceResult& result);

 private:
  // Half the library's images have a caption. Counted on a worker: both counts pass over every item.
  QCoro::Task<bool> captionCoverageSufficient();
  // Some item of the part searched has every one of the plan's words among the words read in it
  // (a receipt, a sign, a screenshot). Read on a worker.
  QCoro::Task<bool> wordsReadInPictures(query::QueryPlan plan);
  // The part of the library searched has picture vectors to score words against.
  bool picturesSearchable() const;
  QCoro::Task<QueryReading> readQuery(QString text, QDateTime now);
  QCoro::Task<IntelligenceCoordinatorResult> runPlan(query::QueryPlan plan, IntelligencePath path);
  QCoro::Task<std::optional<IntelligenceCoordinatorResult>> tryCloudPath(QString text, model_json::Json context,
                                                                       QString mediaToggle, qint64 topN);

  ApiService& _api;
  const bool _cloudPathEnabled;
  DatabaseService& _database;
  PlanRunner _runPlan;
  SearchService& _searchService;
  const Clock& _clock;
  QTimeZone _timeZone;
  LibraryReader* _reader;
  // Shared with the reads on the reader's thread, which may end after the coordinator.
  std::shared_ptr<LocalQueryReader> _queryReader = std::make_shared<LocalQueryReader>();
  BoolNotifier _cloudThinking;
};

}  // namespace zentu
