// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/query/local_query_reader.h"

#include "app/services/library/database_service.h"
#include "app/services/query/parser_inputs.h"
#include "shared/query/intelligence_local_parser.h"

#include <utility>

namespace zentu {

LocalQueryReader::LocalQueryReader() = default;
LocalQueryReader::~LocalQueryReader() = default;

QueryReading LocalQueryReader::read(DatabaseService& library, const QString& text, const QDateTime& now) {
  LibraryContext context = library.buildLibraryContext();
  std::shared_ptr<const query::IntelligenceLocalParser> parser;
  {
    const std::lock_guard lock(_mutex);
    if (!_parser || _context != context) {
      _parser = std::make_shared<const query::IntelligenceLocalParser>(toParserContext(context));
      _context = context;
    }
    parser = _parser;
  }
  query::QueryPlan plan = parser->parse(text.toStdString(), toLocalDateTime(now));
  return QueryReading{std::move(plan), std::move(context)};
}

}  // namespace zentu
