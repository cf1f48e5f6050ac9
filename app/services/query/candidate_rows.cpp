// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/query/candidate_rows.h"

#include "app/services/library/database_service.h"
#include "app/services/query/candidate_query.h"
#include "app/services/query/result_ranking.h"
#include "shared/query/color_matching.h"

#include <algorithm>

namespace zentu {
namespace {

// An integer or real as it stands, anything else NULL, as intOrZero and doubleOrInf read them.
SqlValue numberAt(const Statement& row, int column) {
  switch (row.columnType(column)) {
    case SqlType::integer: return row.columnInt64(column);
    case SqlType::real: return row.columnDouble(column);
    case SqlType::null:
    case SqlType::text:
    case SqlType::bytes: break;
  }
  return std::monostate{};
}

bool textIs(const Statement& row, int column, std::string_view text) {
  return row.columnType(column) == SqlType::text && row.columnTextView(column) == text;
}

// The candidate order as SQLite would give it for ORDER BY capture time DESC, id DESC.
struct CaptureOrderKey {
  int kind = 0;  // 0 none, 1 a number, 2 a text, 3 bytes
  double time = 0;
  qint64 id = 0;
  std::size_t index = 0;

  bool operator<(const CaptureOrderKey& other) const {  // the earlier in candidate order
    if (kind != other.kind) return kind > other.kind;
    if (time != other.time) return time > other.time;
    return id > other.id;
  }
};

CaptureOrderKey captureOrderKey(const Statement& row, qint64 id, std::size_t index) {
  CaptureOrderKey key;
  key.index = index;
  key.id = id;
  switch (row.columnType(candidate_column::kCaptureTime)) {
    case SqlType::integer:
      key.kind = 1;
      key.time = static_cast<double>(row.columnInt64(candidate_column::kCaptureTime));
      break;
    case SqlType::real:
      key.kind = 1;
      key.time = row.columnDouble(candidate_column::kCaptureTime);
      break;
    case SqlType::text: key.kind = 2; break;
    case SqlType::bytes: key.kind = 3; break;
    case SqlType::null: break;
  }
  return key;
}

// Whether the row has both coordinates and lies within radiusKm of the point.
bool withinCircle(const Statement& row, int latitudeColumn, const query::LocationFilter& place) {
  const SqlValue latitude = numberAt(row, latitudeColumn);
  const SqlValue longitude = numberAt(row, latitudeColumn + 1);
  if (std::holds_alternative<std::monostate>(latitude) || std::holds_alternative<std::monostate>(longitude)) {
    return false;
  }
  const auto degrees = [](const SqlValue& value) {
    const auto* i = std::get_if<qint64>(&value);
    return i ? static_cast<double>(*i) : std::get<double>(value);
  };
  return DatabaseService::_haversineKm(*place.latitude, *place.longitude, degrees(latitude), degrees(longitude)) <=
         *place.radiusKm;
}

// Each candidate of the plan's query, with its place in candidate order, in the order SQLite
// hands the rows over, until `visit` returns false.
void visitCandidates(DatabaseService& database, const CandidateQuery& query, const QString& sql,
                     const query::QueryPlan& plan,
                     const std::function<bool(const Candidate&, const CaptureOrderKey&)>& visit) {
  const query::LocationFilter& place = plan.structuredFilters.location;
  const std::vector<std::string>& colors = plan.structuredFilters.color.colors;
  const bool colorsFilter = query.colorsColumn && plan.semanticQueries.empty();

  std::size_t index = 0;
  database.visitRowsWhile(sql, query.parameters, [&](const Statement& row) {
    if (query.latitudeColumn && !withinCircle(row, *query.latitudeColumn, place)) return true;
    Candidate candidate;
    if (query.colorsColumn) {
      const int column = *query.colorsColumn;
      const std::optional<std::string_view> stored =
          row.columnType(column) == SqlType::text ? std::optional(row.columnTextView(column)) : std::nullopt;
      candidate.colorsMatch = query::colorFilterMatches(query::parseDominantColors(stored), colors);
      if (colorsFilter && !candidate.colorsMatch) return true;
    }
    candidate.id = intOrZero(numberAt(row, candidate_column::kId));
    candidate.dateTaken = intOrZero(numberAt(row, candidate_column::kDateTaken));
    candidate.fileSize = intOrZero(numberAt(row, candidate_column::kFileSize));
    candidate.blurScore = doubleOrInf(numberAt(row, candidate_column::kBlurScore));
    candidate.video = textIs(row, candidate_column::kMediaType, "video");
    candidate.screenshot = textIs(row, candidate_column::kCaptureKind, "screenshot");
    return visit(candidate, captureOrderKey(row, candidate.id, index++));
  });
}

// Whether every row SQLite hands over after `current`, in its order of the capture time newest
// first, comes after `kept` in candidate order. SQLite's order puts bytes, texts, numbers and
// rows without a time in the groups and the order of candidate order, and numbers by their exact
// value, which never rises where their value as a double falls. Within a group of texts or bytes
// (whose candidate order is the id alone) and among numbers equal as doubles, a later row may
// still come first.
bool laterRowsComeAfter(const CaptureOrderKey& kept, const CaptureOrderKey& current) {
  if (kept.kind != current.kind) return kept.kind > current.kind;
  return kept.kind == 1 && kept.time > current.time;
}

// The plan's filters' shares of the part, from the kept counts (a few small rows).
FilterShares readFilterShares(DatabaseService& database, const query::QueryPlan& plan, LibraryPart part, CandidateRead read) {
  const std::optional<CandidateQuery> query = filterSharesQuery(plan, part);
  if (!query) return {};
  FilterShares shares;
  database.visitRows(query->sql, query->parameters, [&](const Statement& row) {
    shares = filterSharesOf(FilterCounts{.items = row.columnInt64(0),
                                         .mediaTypeItems = row.columnInt64(1),
                                         .placeLinks = row.columnInt64(2),
                                         .captureKindItems = row.columnInt64(3)},
                            read);
  });
  return shares;
}

}  // namespace

std::vector<Candidate> readCandidates(DatabaseService& database, const query::QueryPlan& plan,
                                      const std::vector<qint64>& implicitClusterIds, LibraryPart part) {
  const CandidateQuery query = buildCandidateQuery(plan, implicitClusterIds, part,
                                                   readFilterShares(database, plan, part, CandidateRead::every));
  std::vector<Candidate> read;
  std::vector<CaptureOrderKey> keys;
  visitCandidates(database, query, query.sql, plan, [&](const Candidate& candidate, const CaptureOrderKey& key) {
    keys.push_back(key);
    read.push_back(candidate);
    return true;
  });

  // Sorted here rather than by SQLite: in the capture-order index every match would be sought in
  // the table one by one, while a plain read finds them in a fraction of the time.
  std::sort(keys.begin(), keys.end());
  std::vector<Candidate> ordered;
  ordered.reserve(read.size());
  for (const CaptureOrderKey& key : keys) ordered.push_back(read[key.index]);
  return ordered;
}

std::size_t countCandidates(DatabaseService& database, const query::QueryPlan& plan, const std::vector<qint64>& implicitClusterIds,
                            LibraryPart part) {
  const CandidateQuery query =
      buildCandidateQuery(plan, implicitClusterIds, part, readFilterShares(database, plan, part, CandidateRead::every));
  std::size_t count = 0;
  if (testedOutsideSql(plan)) {
    visitCandidates(database, query, query.sql, plan, [&](const Candidate&, const CaptureOrderKey&) {
      ++count;
      return true;
    });
    return count;
  }
  database.visitRowsWhile(QStringLiteral("SELECT COUNT(*)") + query.from, query.parameters, [&](const Statement& row) {
    count = static_cast<std::size_t>(row.columnInt64(0));
    return false;
  });
  return count;
}

FirstCandidates readFirstCandidates(DatabaseService& database, const query::QueryPlan& plan,
                                    const std::vector<qint64>& implicitClusterIds, LibraryPart part, std::size_t keep,
                                    const RowRanking& ranking) {
  using Kept = std::pair<Candidate, CaptureOrderKey>;
  // A heap whose top is the last of those kept, so that a row is compared with it alone.
  const auto before = [&](const Kept& a, const Kept& b) {
    if (ranking.before(a.first, b.first)) return true;
    if (ranking.before(b.first, a.first)) return false;
    return a.second < b.second;
  };
  // The capture-order index hands the rows over newest first and every column the query reads
  // (file_path for the part too), so that reading in candidate order costs no sort and no table
  // row, and stops after the first few of a broad plan.
  const bool stopEarly = ranking.nothingBefore && !testedOutsideSql(plan) && keep > 0;
  const CandidateRead read = stopEarly ? CandidateRead::firstInCaptureOrder : CandidateRead::every;
  const CandidateQuery query =
      buildCandidateQuery(plan, implicitClusterIds, part, readFilterShares(database, plan, part, read));
  const QString sql = stopEarly ? query.sql + QStringLiteral(" ORDER BY capture_time DESC, m.id DESC") : query.sql;

  FirstCandidates result;
  bool stopped = false;
  std::vector<Kept> kept;
  kept.reserve(std::min<std::size_t>(keep, 4096));
  visitCandidates(database, query, sql, plan, [&](const Candidate& candidate, const CaptureOrderKey& key) {
    if (stopEarly && kept.size() == keep && ranking.nothingBefore(kept.front().first) &&
        laterRowsComeAfter(kept.front().second, key)) {
      stopped = true;
      return false;
    }
    ++result.matched;
    if (keep == 0) return true;
    Kept entry{candidate, key};
    if (kept.size() < keep) {
      kept.push_back(std::move(entry));
      std::push_heap(kept.begin(), kept.end(), before);
    } else if (before(entry, kept.front())) {
      std::pop_heap(kept.begin(), kept.end(), before);
      kept.back() = std::move(entry);
      std::push_heap(kept.begin(), kept.end(), before);
    }
    return true;
  });
  // The row the read stopped at is a match beyond those kept: that more exist is all a count
  // tells its readers, and counting every match of a broad plan took longer than the rest of the
  // search (hundreds of milliseconds at a million items).
  if (stopped) result.matched = kept.size() + 1;
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.second < b.second; });
  result.first.reserve(kept.size());
  for (const Kept& entry : kept) result.first.push_back(entry.first);
  return result;
}

}  // namespace zentu
