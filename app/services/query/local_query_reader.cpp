// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/query/local_query_reader.h"

#include "app/services/library/database_service.h"
#include "app/services/query/parser_inputs.h"
#include "shared/query/intelligence_local_parser.h"
#include "shared/query/parse_state.h"

#include <set>
#include <string>

#include <utility>

namespace zentu {

// Reads a query in three stages: it gathers the library's names, notes which query words occur in
// text recognised in the photos, and parses with both. The parser is shared between reads and
// rebuilt when the names differ.
LocalQueryReader::LocalQueryReader() = default;
LocalQueryReader::~LocalQueryReader() = default;

QueryReading LocalQueryReader::read(DatabaseService& library, const QString& text, const QDateTime& now,
                                    LibraryPart part) {
  LibraryContext context = library.buildLibraryContext();
  // One look-up in the words read in the photos for each word of the query: a few words, each a
  // search of the full-text index.
  std::set<std::string> wordsInPhotos;
  for (const query::QueryToken& token : query::queryTokens(text.toStdString())) {
    if (wordsInPhotos.contains(token.lower)) continue;
    const QString phrase = DatabaseService::ftsPhrase(QString::fromStdString(token.lower));
    if (!library.matchRecognisedTextByFts(phrase, std::nullopt, part).empty()) wordsInPhotos.insert(token.lower);
  }
  std::shared_ptr<const query::IntelligenceLocalParser> parser;
  {
    // The lock covers the comparison and the rebuild, not the parsing. Parser and context change
    // together here, the context last, so a constructor that throws leaves the old pair matching.
    const std::lock_guard lock(_mutex);
    if (!_parser || _context != context) {
      _parser = std::make_shared<const query::IntelligenceLocalParser>(toParserContext(context));
      _context = context;
    }
    // This copy keeps the parser alive should another read replace the member meanwhile.
    parser = _parser;
  }
  query::QueryPlan plan = parser->parse(text.toStdString(), toLocalDateTime(now), wordsInPhotos);
  return QueryReading{std::move(plan), std::move(context)};
}

}  // namespace zentu
