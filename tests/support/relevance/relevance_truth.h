// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The ground truth that search relevance is measured against: the manifest of the generated
// library (tests/fixtures/make_relevance_library.sh), the query set, and the predicate language
// that says which items each query should find.
//
// ---- The manifest (manifest.tsv, tab-separated, first line the column names)
//   path        the file below the library folder
//   kind        "image" or "video"
//   ext         the extension, lower case ("jpg", "heic", "png", "mp4", "mov")
//   local       the capture time on the wall clock where it was taken, YYYY-MM-DDTHH:MM:SS
//   make, model the camera's Make and Model tags as written; empty: no camera
//   city        the GeoNames name of the place ("New York City"); empty: no position
//   country     its ISO country code ("US"); empty: no position
//   lat, lon    the position written
//   screenshot  1 for a screenshot, else 0
//   trip        "<city>-<year>" ("lisbon-2019", "newyork-2021") for an item taken on a trip
//               away from home; empty at home
//   width, height  the pixel size
// The harness adds `people`: the names it gave to faces on the item.
//
// ---- The query set (JSON)
//   {"now": "2026-03-18T15:00:00Z",            the clock the queries are asked at
//    "queries": [{"category": "dates",          the row of the table it counts in
//                 "truth": <predicate>,         which items are right
//                 "phrasings": ["June 2023", "photos from June 2023", ...]}, ...]}
// Every phrasing of a query is asked on its own and scored against the same truth.
//
// ---- Predicates (JSON objects; several keys in one object must all hold)
//   {"all": [p, ...]}  every one holds     {"any": [p, ...]}  one holds     {"not": p}
//   "year": 2023 or [2019, 2021]         the capture year
//   "month": 6 or [6, 7, 8]              the capture month (1-12), any year unless "year" too
//   "date": {"from": "2023-06-01", "to": "2023-06-30"}   capture day within, both ends in
//   "relative": a span of days against "now" (local calendar, weeks from Monday):
//       "today", "yesterday", "this_week", "last_week", "this_month", "last_month",
//       "this_year", "last_year", "last_summer" (June to August of the last summer that has
//       ended), "last_days:N" (the last N days, today included)
//   "city": "Rome" or [...]              the GeoNames name
//   "country": "IT" or [...]             the country code
//   "make": "Canon" or [...]             the Make tag, exactly; "model": the Model tag
//   "camera": true/false                 whether it has a camera make at all
//   "located": true/false                whether it has a position
//   "kind": "image" or "video"
//   "ext": "heic" or [...]               the extension
//   "screenshot": true/false
//   "trip": "lisbon" (the trip label's city part), or true/false for any trip or none
//   "person": "Anna" or [...]            a named person on the item
// Date keys never hold for an item without a capture time.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace zentu::relevance {

struct TruthItem {
  QString path;
  QString kind;
  QString ext;
  std::optional<QDateTime> local;  // wall-clock time, held in UTC so that it never shifts
  QString make;
  QString model;
  QString city;
  QString country;
  bool screenshot = false;
  QString trip;
  int width = 0;
  int height = 0;
  QStringList people;
};

struct Query {
  QString category;
  QStringList phrasings;
  nlohmann::json truth;
};

struct QuerySet {
  QDateTime now;  // UTC
  std::vector<Query> queries;
};

// Throws std::runtime_error, naming the line, on a manifest that cannot be read.
std::vector<TruthItem> readManifest(const QString& file);
// Throws std::runtime_error on a file that cannot be read or a predicate with an unknown key.
QuerySet readQuerySet(const QString& file);

// Whether the item is one that the predicate asks for, with `now` on the same wall clock.
// Throws std::runtime_error on an unknown key or a malformed value.
bool matches(const nlohmann::json& predicate, const TruthItem& item, const QDateTime& now);

// The first and last day of a relative span ("last_summer") seen from `today`.
std::pair<QDate, QDate> relativeSpan(const QString& spec, const QDate& today);

}  // namespace zentu::relevance
