// SPDX-License-Identifier: GPL-3.0-or-later
// The whole of one part of the library, newest first, for a grid that scrolls through all of it:
// its outline (count, dated sections, a key every so many rows) in one pass over the order's
// index, and its rows a page at a time from a key, never by counting rows from the top.

#include "app/models/timeline_outline.h"
#include "app/services/library/database_service.h"
#include "app/services/library/folder_clause.h"
#include "app/services/library/statement_rows.h"

#include <QDateTime>
#include <QTimeZone>

namespace zentu {
namespace {

// The same order expression and columns as the recently added list's, so that the index made for
// it (idx_media_recent_order) serves every read here in order, with no sort.
const QString kTime = QStringLiteral("COALESCE(m.date_taken, m.file_created_at, m.file_modified_at)");
const QString kOrder = QStringLiteral(" ORDER BY COALESCE(m.date_taken, m.file_created_at, m.file_modified_at) DESC, "
                                      "m.indexed_at DESC, m.id DESC");
// The same order among the undated items: the planner sees that the index gives it once the time
// is held to NULL only when the time is left out of the ORDER BY (with it, it sorts).
const QString kUndatedOrder = QStringLiteral(" ORDER BY m.indexed_at DESC, m.id DESC");

// Day sections while the items fall on at most this many days; months beyond. A header costs a
// row of the grid, and past about a year of days the headers outnumber what anyone reads while
// scrolling (a library with a few photos on most days would show as much header as photo); a
// month's header stays useful at any size, twelve a year.
constexpr qint64 kMostDaySections = 300;

// The rows of the question's part and type, as a WHERE clause and its parameters. The unary plus
// keeps the planner on the order's index rather than driving the read from the private ids or
// the type.
struct Filter {
  QString where;
  std::vector<SqlValue> parameters;
};

// How the part is told: by gathering the private items' ids once per statement (mediaIdInPart)
// and testing each row's id, from the index alone; or by testing each row's path, in its table row.
enum class PartTest { gatheredIds, perRow };

Filter filterOf(const TimelineQuestion& question, PartTest test) {
  Filter filter{QStringLiteral(" WHERE m.hidden_from_recents = 0 AND ") +
                    (test == PartTest::perRow ? libraryPartTest(QStringLiteral("m.file_path"), question.part)
                                              : mediaIdInPart(QStringLiteral("+m.id"), question.part)),
                {}};
  if (question.mediaType) {
    filter.where += QStringLiteral(" AND +m.media_type = ?");
    filter.parameters.emplace_back(*question.mediaType);
  }
  return filter;
}

// A page reads a few hundred rows, and gathering the private ids can cost it more than all of them
// (a third of a million ids: over 100 ms). The public part's rows are tested where they lie, its
// own rows being most of those walked. The private part's rows may be far apart among the public
// ones, each walked past and tested in its table row, so its ids are gathered while they are
// fewer than this (a few milliseconds); past it they are a large share of the library, close
// together in the order.
constexpr qint64 kGatheredPrivateItemsAtMost = 50'000;

QDate utcDay(qint64 seconds) {
  constexpr qint64 kDay = 86'400;
  const qint64 days = seconds >= 0 ? seconds / kDay : -((-seconds + kDay - 1) / kDay);
  return QDate(1970, 1, 1).addDays(days);
}

// The calendar day of an instant in a time zone, remembering the last day's bounds: the items come
// in order, so most fall on the day of the one before.
class ZoneDays {
 public:
  explicit ZoneDays(QTimeZone zone) : _zone(std::move(zone)) {}

  QDate dayOf(qint64 seconds) {
    if (seconds >= _start && seconds < _end) return _day;
    _day = QDateTime::fromSecsSinceEpoch(seconds, _zone).date();
    _start = _day.startOfDay(_zone).toSecsSinceEpoch();
    _end = _day.addDays(1).startOfDay(_zone).toSecsSinceEpoch();
    return _day;
  }

 private:
  QTimeZone _zone;
  QDate _day;
  qint64 _start = 0;
  qint64 _end = 0;
};

// Runs of equal dates in row order, as sections.
void extend(std::vector<TimelineSection>& sections, const QDate& date, qint64 row) {
  if (!sections.empty() && sections.back().date == date) {
    ++sections.back().rowCount;
    return;
  }
  sections.push_back({date, row, 1});
}

std::vector<TimelineSection> byMonth(const std::vector<TimelineSection>& days) {
  std::vector<TimelineSection> months;
  for (const TimelineSection& day : days) {
    const QDate month = day.date.isValid() ? QDate(day.date.year(), day.date.month(), 1) : QDate();
    if (!months.empty() && months.back().date == month) {
      months.back().rowCount += day.rowCount;
    } else {
      months.push_back({month, day.firstRow, day.rowCount});
    }
  }
  return months;
}

}  // namespace

// The capture time is a wall clock stored as if UTC (its day is read as it is written); the
// file's times are instants (their day is the zone's). The order's key does not tell which it
// holds, and asking the table for every row would read a million rows instead of an index; the
// two readings give the same day except within the zone's offset of midnight, and only such rows
// are looked up.
TimelineOutline DatabaseService::readTimelineOutline(const TimelineQuestion& question, const QTimeZone& zone) {
  // One pass over every row of the part: the private ids gathered once spare it the table.
  const Filter filter = filterOf(question, PartTest::gatheredIds);
  Statement st(_db, QStringLiteral("SELECT ") + kTime + QStringLiteral(", m.indexed_at, m.id FROM media m") +
                        filter.where + kOrder);
  st.bindList(filter.parameters);
  Statement captured(_db, QStringLiteral("SELECT date_taken IS NOT NULL FROM media WHERE id = ?"));
  ZoneDays zoneDays(zone);
  TimelineOutline outline;
  std::vector<TimelineSection> days;
  while (st.step()) {
    const qint64 row = outline.count++;
    const TimelineKey key{st.isNull(0) ? std::nullopt : std::optional<qint64>(st.columnInt64(0)), st.columnInt64(1),
                          st.columnInt64(2)};
    if ((row + 1) % kTimelineMarkEvery == 0) outline.marks.push_back(key);
    if (!key.time) {
      extend(days, QDate(), row);
      continue;
    }
    const QDate wallDay = utcDay(*key.time);
    QDate day = zoneDays.dayOf(*key.time);
    if (day != wallDay) {
      captured.reset();
      captured.bindAll(key.id);
      if (captured.step() && captured.columnInt64(0) != 0) day = wallDay;
    }
    // Capture times (wall clocks) and file times (instants) share one order: within the zone's
    // offset of midnight a row can fall on a later day than the row above it. It joins the section
    // above rather than open that later day a second time, so that each day heads one section.
    if (!days.empty() && days.back().date.isValid() && day > days.back().date) day = days.back().date;
    extend(days, day, row);
  }
  const bool undatedLast = !days.empty() && !days.back().date.isValid();
  const qint64 datedSections = static_cast<qint64>(days.size()) - (undatedLast ? 1 : 0);
  if (datedSections > kMostDaySections) {
    outline.span = TimelineSpan::month;
    outline.sections = byMonth(days);
  } else {
    outline.sections = std::move(days);
  }
  return outline;
}

// From a key the read seeks into the order's index: the dated rows after it, then, once those are
// done, the undated ones (NULL sorts last in a descending order, and a range on the time cannot
// take them in). The rows skipped after the key are fewer than the gap between kept keys.
std::vector<MediaItem> DatabaseService::readTimelineRows(const TimelineQuestion& question, const TimelineStart& start,
                                                         qint64 limit) {
  const bool gather = question.part == LibraryPart::privatePart &&
                      countMediaIn(LibraryPart::privatePart).items <= kGatheredPrivateItemsAtMost;
  const Filter filter = filterOf(question, gather ? PartTest::gatheredIds : PartTest::perRow);
  std::vector<MediaItem> items;
  qint64 skip = start.skip;
  auto readRun = [&](const QString& condition, const std::vector<SqlValue>& keyParameters, const QString& order) {
    if (limit <= 0) return;
    std::vector<SqlValue> parameters = filter.parameters;
    parameters.insert(parameters.end(), keyParameters.begin(), keyParameters.end());
    const QString rows = QStringLiteral(" FROM media m") + filter.where + condition + order;
    Statement st(_db, QStringLiteral("SELECT m.*") + rows + QStringLiteral(" LIMIT ? OFFSET ?"));
    st.bindList(parameters);
    st.bind(static_cast<int>(parameters.size()) + 1, limit);
    st.bind(static_cast<int>(parameters.size()) + 2, skip);
    const size_t before = items.size();
    while (st.step()) items.push_back(_rowToMedia(st.row()));
    const auto read = static_cast<qint64>(items.size() - before);
    limit -= read;
    if (read > 0 || skip == 0) {
      skip = 0;
      return;
    }
    // Every row of the run was skipped: the next run skips what is left.
    Statement count(_db, QStringLiteral("SELECT COUNT(*) FROM (SELECT 1") + rows + QStringLiteral(" LIMIT ?)"));
    count.bindList(parameters);
    count.bind(static_cast<int>(parameters.size()) + 1, skip);
    skip -= count.step() ? count.columnInt64(0) : 0;
  };
  if (!start.after) {
    readRun(QString(), {}, kOrder);
  } else if (const TimelineKey& key = *start.after; key.time) {
    readRun(QStringLiteral(" AND %1 <= ? AND (%1 < ? OR m.indexed_at < ? OR (m.indexed_at = ? AND m.id < ?))").arg(kTime),
            {*key.time, *key.time, key.indexedAt, key.indexedAt, key.id}, kOrder);
    readRun(QStringLiteral(" AND %1 IS NULL").arg(kTime), {}, kUndatedOrder);
  } else {
    readRun(QStringLiteral(" AND %1 IS NULL AND m.indexed_at <= ? AND (m.indexed_at < ? OR m.id < ?)").arg(kTime),
            {key.indexedAt, key.indexedAt, key.id}, kUndatedOrder);
  }
  return items;
}

}  // namespace zentu
