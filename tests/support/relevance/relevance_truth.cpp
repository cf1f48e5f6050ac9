// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/relevance/relevance_truth.h"

#include <QFile>
#include <QTimeZone>

#include <set>
#include <stdexcept>

namespace zentu::relevance {
namespace {

using Json = nlohmann::json;

// Being noreturn lets leaf() and relativeSpan() end in a call to it without returning a value.
[[noreturn]] void fail(const QString& what) { throw std::runtime_error(what.toStdString()); }

QByteArray readAll(const QString& file) {
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) fail(QStringLiteral("cannot read %1").arg(file));
  return in.readAll();
}

// A value or a list of values: whether any of them is `wanted`.
template <typename T, typename Same>
bool anyOf(const Json& value, Same same) {
  // Both 2026 and [2025, 2026] are accepted, and an empty list matches nothing. A value of the
  // wrong JSON type makes get() throw instead of counting as no match.
  if (value.is_array()) {
    for (const Json& one : value) {
      if (same(one.get<T>())) return true;
    }
    return false;
  }
  return same(value.get<T>());
}

// The comparison is exact, case included.
bool anyText(const Json& value, const QString& actual) {
  return anyOf<std::string>(value, [&](const std::string& one) { return QString::fromStdString(one) == actual; });
}

// Impossible days such as 2026-02-30 are rejected here too, not just malformed text.
QDate dayOf(const Json& value) {
  const QDate day = QDate::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODate);
  if (!day.isValid()) fail(QStringLiteral("not a day: %1").arg(QString::fromStdString(value.dump())));
  return day;
}

// Tests one key of a predicate; matches() joins the keys, and the two call each other for nested
// parts. An item without a capture time fails every date key, so under "not" it passes: {"not":
// {"year": 2025}} also selects undated items.
bool leaf(const std::string& key, const Json& value, const TruthItem& item, const QDateTime& now) {
  const std::optional<QDate> day = item.local ? std::optional<QDate>(item.local->date()) : std::nullopt;
  if (key == "all") {
    // An empty "all" list is true for every item, an empty "any" list for none.
    for (const Json& part : value) {
      if (!matches(part, item, now)) return false;
    }
    return true;
  }
  if (key == "any") {
    for (const Json& part : value) {
      if (matches(part, item, now)) return true;
    }
    return false;
  }
  if (key == "not") return !matches(value, item, now);
  if (key == "year") return day && anyOf<int>(value, [&](int year) { return day->year() == year; });
  if (key == "month") return day && anyOf<int>(value, [&](int month) { return day->month() == month; });
  // Both ends are included and both are required: at() throws when one is missing.
  if (key == "date") return day && *day >= dayOf(value.at("from")) && *day <= dayOf(value.at("to"));
  if (key == "relative") {
    if (!day) return false;
    // The date is taken in the zone that "now" carries, which readQuerySet() sets to UTC.
    const auto [from, to] = relativeSpan(QString::fromStdString(value.get<std::string>()), now.date());
    return *day >= from && *day <= to;
  }
  if (key == "city") return anyText(value, item.city);
  if (key == "country") return anyText(value, item.country);
  if (key == "make") return anyText(value, item.make);
  if (key == "model") return anyText(value, item.model);
  // False is a question of its own: it selects the items without a make. "located" and
  // "screenshot" work the same way.
  if (key == "camera") return value.get<bool>() == !item.make.isEmpty();
  if (key == "located") return value.get<bool>() == !item.city.isEmpty();
  if (key == "kind") return anyText(value, item.kind);
  if (key == "ext") return anyText(value, item.ext);
  if (key == "screenshot") return value.get<bool>() == item.screenshot;
  if (key == "trip") {
    // True or false asks whether the item belongs to a trip at all; text asks for a city's trips.
    // The added hyphen makes the city match whole, so "par" does not find a trip starting with
    // "paris-".
    if (value.is_boolean()) return value.get<bool>() == !item.trip.isEmpty();
    return anyOf<std::string>(value, [&](const std::string& city) {
      return item.trip.startsWith(QString::fromStdString(city) + u'-');
    });
  }
  if (key == "person") {
    return anyOf<std::string>(value, [&](const std::string& name) { return item.people.contains(QString::fromStdString(name)); });
  }
  fail(QStringLiteral("unknown predicate key \"%1\"").arg(QString::fromStdString(key)));
}

// Every key known, every list of parts a list, all the way down.
void validate(const Json& predicate) {
  // Must list the same keys as leaf(): one missing here is refused on reading, and one missing
  // there fails at the first item tested. Of the values, just the nesting is checked, so a year
  // given as text passes here and throws when it is matched.
  static const std::set<std::string> keys{"all",    "any",  "not",      "year",    "month",      "date",
                                          "relative", "city", "country",  "make",    "model",      "camera",
                                          "located", "kind", "ext",      "screenshot", "trip",     "person"};
  if (!predicate.is_object() || predicate.empty()) fail(QStringLiteral("a predicate is a JSON object with keys"));
  for (const auto& [key, value] : predicate.items()) {
    if (!keys.contains(key)) fail(QStringLiteral("unknown predicate key \"%1\"").arg(QString::fromStdString(key)));
    if (key == "all" || key == "any") {
      if (!value.is_array()) fail(QStringLiteral("\"%1\" takes a list").arg(QString::fromStdString(key)));
      for (const Json& part : value) validate(part);
    }
    if (key == "not") validate(value);
  }
}

}  // namespace

// Both ends of a span are included, and weeks start on Monday. For Wednesday 15 July 2026,
// dayOfWeek() is 3, so Monday is two days back, the 13th; this week is the 13th to the 15th and
// last week the 6th to the 12th.
std::pair<QDate, QDate> relativeSpan(const QString& spec, const QDate& today) {
  const QDate monday = today.addDays(1 - today.dayOfWeek());
  const QDate firstOfMonth(today.year(), today.month(), 1);
  if (spec == u"today") return {today, today};
  if (spec == u"yesterday") return {today.addDays(-1), today.addDays(-1)};
  if (spec == u"this_week") return {monday, today};
  if (spec == u"last_week") return {monday.addDays(-7), monday.addDays(-1)};
  if (spec == u"this_month") return {firstOfMonth, today};
  // Counting back from the first of the month avoids month lengths: in March 2026 it gives 1 to 28
  // February.
  if (spec == u"last_month") return {firstOfMonth.addMonths(-1), firstOfMonth.addDays(-1)};
  if (spec == u"this_year") return {QDate(today.year(), 1, 1), today};
  if (spec == u"last_year") return {QDate(today.year() - 1, 1, 1), QDate(today.year() - 1, 12, 31)};
  if (spec == u"last_summer") {
    // Summer is June to August and counts as last once it is over: 31 August 2026 still gives
    // 2025, 1 September 2026 gives 2026.
    const int year = today.month() > 8 ? today.year() : today.year() - 1;
    return {QDate(year, 6, 1), QDate(year, 8, 31)};
  }
  if (spec.startsWith(u"last_days:")) {
    bool ok = false;
    const int days = spec.mid(10).toInt(&ok);
    // Today is one of the days, so last_days:7 on 15 July runs from the 9th to the 15th. Zero,
    // negative and unreadable counts fall through to the failure below.
    if (ok && days > 0) return {today.addDays(1 - days), today};
  }
  fail(QStringLiteral("unknown relative span \"%1\"").arg(spec));
}

bool matches(const Json& predicate, const TruthItem& item, const QDateTime& now) {
  // An empty object would otherwise match every item, as no key could fail.
  if (!predicate.is_object() || predicate.empty()) fail(QStringLiteral("a predicate is a JSON object with keys"));
  for (const auto& [key, value] : predicate.items()) {
    // The keys are joined by "and", and the first that fails ends the test, so the remaining keys
    // are not evaluated for that item.
    if (!leaf(key, value, item, now)) return false;
  }
  return true;
}

std::vector<TruthItem> readManifest(const QString& file) {
  const QList<QByteArray> lines = readAll(file).split('\n');
  std::vector<TruthItem> items;
  // Starts at 1 to pass over the heading line; messages add 1 so that they count lines as an
  // editor does. The empty piece after the final newline is skipped.
  for (qsizetype n = 1; n < lines.size(); ++n) {
    if (lines[n].isEmpty()) continue;
    const QStringList cells = QString::fromUtf8(lines[n]).split(u'\t');
    if (cells.size() != 14) fail(QStringLiteral("%1:%2: %3 columns, not 14").arg(file).arg(n + 1).arg(cells.size()));
    TruthItem item;
    item.path = cells[0];
    item.kind = cells[1];
    item.ext = cells[2];
    // An empty time is allowed and leaves the item undated; a malformed one stops the reading.
    if (!cells[3].isEmpty()) {
      QDateTime local = QDateTime::fromString(cells[3], Qt::ISODate);
      if (!local.isValid()) fail(QStringLiteral("%1:%2: bad time %3").arg(file).arg(n + 1).arg(cells[3]));
      // Relabels the zone without moving the clock: 14:30 in the manifest stays 14:30, now called
      // UTC, so year, month and day are those written in the file.
      local.setTimeZone(QTimeZone::utc());
      item.local = local;
    }
    item.make = cells[4];
    item.model = cells[5];
    item.city = cells[6];
    item.country = cells[7];
    item.screenshot = cells[10] == u"1";
    item.trip = cells[11];
    item.width = cells[12].toInt();
    item.height = cells[13].toInt();
    items.push_back(std::move(item));
  }
  return items;
}

// Throws on the first mistake, whether a missing key, an unreadable "now" or a bad predicate, so a
// returned set is complete.
QuerySet readQuerySet(const QString& file) {
  const Json document = Json::parse(readAll(file).toStdString());
  QuerySet set;
  // Brought to UTC so that relative spans are counted from the UTC date, whatever offset the file
  // writes.
  set.now = QDateTime::fromString(QString::fromStdString(document.at("now").get<std::string>()), Qt::ISODate).toUTC();
  if (!set.now.isValid()) fail(QStringLiteral("%1: bad \"now\"").arg(file));
  for (const Json& entry : document.at("queries")) {
    Query query;
    query.category = QString::fromStdString(entry.at("category").get<std::string>());
    for (const Json& phrasing : entry.at("phrasings")) query.phrasings << QString::fromStdString(phrasing.get<std::string>());
    query.truth = entry.at("truth");
    // A mistake in the file shows now, not halfway through a run.
    validate(query.truth);
    // Such a query would never be asked and would silently drop out of the figures.
    if (query.phrasings.isEmpty()) fail(QStringLiteral("%1: a query without phrasings").arg(file));
    set.queries.push_back(std::move(query));
  }
  return set;
}

}  // namespace zentu::relevance
