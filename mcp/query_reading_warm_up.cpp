// SPDX-License-Identifier: GPL-3.0-or-later
#include "mcp/query_reading_warm_up.h"

#include "app/models/library_context.h"
#include "app/services/query/parser_inputs.h"
#include "app/utils/worker_outcome.h"
#include "shared/place_areas.h"
#include "shared/query/intelligence_local_parser.h"

#include <QDateTime>

namespace zentu::mcp {

QCoro::Task<void> warmUpQueryReading() {
  try {
    co_await runOnWorkerRethrowing(
        [] {
          // A city's other names are what the library's names are read with; the parser's stages
          // build their own tables at their first use.
          (void)cityOtherNames("PT", "Lisbon");
          const query::IntelligenceLocalParser parser(toParserContext(LibraryContext{}));
          // Any moment reads the sample: the plan is thrown away.
          const QDateTime moment(QDate(2024, 6, 1), QTime(12, 0));
          for (const char* sample : {"photos of the beach in Lisbon last summer", "videos of Alice in Portugal in 2019"}) {
            (void)parser.parse(sample, toLocalDateTime(moment));
          }
        },
        kPromptWorkPriority);
  } catch (const std::exception&) {
    // The first search reads its query all the same, only later.
  }
}

}  // namespace zentu::mcp
