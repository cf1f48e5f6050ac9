// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The candidate query of a search plan: one SELECT over the media of one part of the library
// that keeps every row passing every structured filter of the plan, however many, with only the
// columns that ranking reads.
// The statement's text depends only on which filters are set; every value of the plan reaches
// SQLite as a bound parameter, and lists travel as one JSON parameter each, so that no plan,
// however long its lists, runs into SQLite's limits on parameters or expression depth.

#include "app/models/library_part.h"
#include "app/services/library/sqlite.h"
#include "shared/query/query_plan.h"

#include <QString>

#include <optional>
#include <vector>

namespace zentu {

// One condition of the WHERE clause with the values of its parameters, in order.
struct CandidateCondition {
  QString sql;
  std::vector<SqlValue> parameters;
};

// The columns of a candidate row by position. The first seven are always there; the circle's and
// the colours' follow only when the plan asks for them (CandidateQuery says where).
namespace candidate_column {
inline constexpr int kId = 0;
// The column that orders the candidates: the capture time, newest first (the id settles equal
// times; rows without one come last).
inline constexpr int kCaptureTime = 1;
inline constexpr int kDateTaken = 2;
inline constexpr int kFileSize = 3;
inline constexpr int kBlurScore = 4;
inline constexpr int kMediaType = 5;
inline constexpr int kCaptureKind = 6;
}  // namespace candidate_column

struct CandidateQuery {
  QString sql;
  // The statement from its FROM on (the table and the conditions), for other reads of the same
  // matches.
  QString from;
  std::vector<SqlValue> parameters;
  // Where latitude (longitude right after it) and dominant_colors are; absent when not selected.
  std::optional<int> latitudeColumn;
  std::optional<int> colorsColumn;
};

// How the matches are read: every one of them in any order, or the first few in capture order
// (the read stops once it has enough).
enum class CandidateRead { every, firstInCaptureOrder };

// What the library's kept counts (part_counts.h) say of the plan's filters, for the shape of its
// query. SQLite keeps no statistics of the library and takes every filter for a narrow one, so
// the query's text tells it which to read by: a country's list of a third of a million linked
// items, gathered, sought one by one and sorted, took a second at a million items where passing
// over the capture order and testing each row finds the first few at once; a type most items
// share is passed over, while the videos are read from the type's own index. The shape changes
// the time, never the matches.
struct FilterShares {
  bool rareMediaType = false;    // the plan's media type is held by at most a tenth of the part's items
  bool rareCaptureKind = false;  // so is its capture kind (a screenshot)
  // The plan's places hold enough of the part's items to be met soon on the way through the
  // capture order: more than a tenth of them when every match is read, more than a fiftieth
  // when the first few are.
  bool broadPlaces = false;
};

// The counts FilterShares is drawn from.
struct FilterCounts {
  qint64 items = 0;           // the part's items
  qint64 mediaTypeItems = 0;  // the items of the plan's media type
  qint64 placeLinks = 0;      // the links of the locations its place filters name
  // The items of its capture kind, counted through their index up to a tenth of the part's
  // items and one more (no count is kept of them).
  qint64 captureKindItems = 0;
};

// The statement that reads the FilterCounts of a plan, as one row in their order. Absent when the
// plan has none of those filters.
std::optional<CandidateQuery> filterSharesQuery(const query::QueryPlan& plan, LibraryPart part);
FilterShares filterSharesOf(const FilterCounts& counts, CandidateRead read);

// Whether some rows the plan's query gives are tested again outside SQLite (a circle's exact
// distance, colours), so that not every row it gives is a match.
bool testedOutsideSql(const query::QueryPlan& plan);

// The conditions of the plan, in the order the query applies them. The entity clusters are the
// plan's own when it names any, else implicitClusterIds (which may be empty).
std::vector<CandidateCondition> candidateConditions(const query::QueryPlan& plan,
                                                    const std::vector<qint64>& implicitClusterIds,
                                                    FilterShares shares = {});

// The matching rows of the part in no particular order, each with the id, the capture time and
// the columns ranking reads: date_taken, file_size, blur_score, media_type and capture_kind,
// latitude and longitude when the plan draws a circle, dominant_colors when it names colours.
CandidateQuery buildCandidateQuery(const query::QueryPlan& plan, const std::vector<qint64>& implicitClusterIds,
                                   LibraryPart part, FilterShares shares = {});

// A date of a plan as Unix seconds: "YYYY-MM-DD", optionally followed by "T" (or a space) and
// "hh:mm", "hh:mm:ss" or "hh:mm:ss.fff", optionally followed by "Z", "±hh", "±hhmm" or
// "±hh:mm"; the fraction is dropped. A time without a zone is read as the stored capture times
// are written: the wall-clock reading taken as if it were UTC. Absent for anything else.
std::optional<qint64> planDateToUnixSeconds(const QString& text);

// The box around a circle on the globe that the SQL uses to narrow rows before the exact
// distance test: every point within radiusKm of the centre lies inside it. Longitudes are
// unbounded when the circle reaches a pole or spans half the globe.
struct RadiusBox {
  bool empty = false;  // the circle holds no point: a centre off the globe or a radius that is no number
  double south = 0, north = 0;
  bool allLongitudes = false;
  double west = 0, east = 0;  // around the centre's longitude brought into -180 to 180
};
RadiusBox radiusBox(double latitude, double longitude, double radiusKm);

}  // namespace zentu
