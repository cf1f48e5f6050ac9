// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the home screen needs of the query coordinator: typed queries, ready-made plans for the
// chips, and the flag that says a query is waiting on the cloud. The home screen holds this
// interface so that its own behaviour (debounce, limits, errors) can be driven by a scripted
// answerer in its tests.

#include "app/models/intelligence_result.h"
#include "app/utils/bool_notifier.h"
#include "shared/query/query_plan.h"
#include "shared/search_sensitivity.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace zentu {

class SearchCoordinator {
 public:
  virtual ~SearchCoordinator() = default;

  // One typed query. `mediaToggle` is "photos", "videos" or anything else for all media; `topN`
  // the number of results wanted; `sensitivity` applies only to the plain semantic fallback.
  virtual QCoro::Task<IntelligenceCoordinatorResult> execute(QString text, QString mediaToggle, qint64 topN,
                                                             SearchSensitivity sensitivity) = 0;
  // A ready plan (an emotion or entity chip), always answered on the local plan road.
  virtual QCoro::Task<IntelligenceCoordinatorResult> executePlan(query::QueryPlan plan, QString mediaToggle) = 0;
  // True exactly while a cloud decomposition and the run of its plan are under way.
  virtual BoolNotifier& cloudThinking() = 0;
};

}  // namespace zentu
