// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reads a query against the library's names with the local parser, keeping the parser (and the
// indexes it derives from the names) for as long as the library's names stay the same: building
// them again for each query cost milliseconds, reading a query with them well under one.
//
// Used from one thread at a time or from several: a read waits for the one running.

#include "app/models/library_context.h"
#include "app/models/library_part.h"
#include "shared/query/query_plan.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace zentu {

namespace query {
class IntelligenceLocalParser;
}

class DatabaseService;

// A query as the local parser read it, and the library's names it was read against (which the
// cloud road sends with the query).
struct QueryReading {
  query::QueryPlan plan;
  LibraryContext context;
};

class LocalQueryReader {
 public:
  LocalQueryReader();
  ~LocalQueryReader();
  LocalQueryReader(const LocalQueryReader&) = delete;
  LocalQueryReader& operator=(const LocalQueryReader&) = delete;

  // `text` read at the wall-clock time `now`, against the names `library` holds now and the
  // words written in the photos of the part of it searched.
  QueryReading read(DatabaseService& library, const QString& text, const QDateTime& now,
                    LibraryPart part = LibraryPart::wholeLibrary);

 private:
  std::mutex _mutex;
  std::optional<LibraryContext> _context;
  std::shared_ptr<const query::IntelligenceLocalParser> _parser;
};

}  // namespace zentu
