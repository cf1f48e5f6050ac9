// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/day_sections.h"

#include "app/screens/home/home_texts.h"

#include <algorithm>

namespace zentu {

void DaySections::append(const std::optional<QDate>& day) {
  if (!_runs.empty() && _runs.back().day == day) {
    ++_runs.back().rowCount;
    return;
  }
  const int first = _runs.empty() ? 0 : _runs.back().firstRow + _runs.back().rowCount;
  _runs.push_back({day, first, 1});
}

namespace {

enum class Span { day, month, year };

// The first day of the span `day` falls in; none for an undated row.
std::optional<QDate> spanStart(const std::optional<QDate>& day, Span span) {
  if (!day || span == Span::day) return day;
  return QDate(day->year(), span == Span::month ? day->month() : 1, 1);
}

QString spanTitle(const std::optional<QDate>& start, Span span) {
  switch (span) {
    case Span::day:
      return home::daySectionTitle(start);
    case Span::month:
      return home::monthSectionTitle(start);
    case Span::year:
      return start ? QString::number(start->year()) : home::daySectionTitle(start);
  }
  return {};
}

}  // namespace

// Rows in another order than by date (a ranked list, an assistant's picks) would head one day,
// month or year twice, apart. Merging the apart runs under one header would put rows under a
// header they do not follow, and reordering them would undo the order chosen: such a list shows
// without headers.
bool DaySections::byDate() const {
  bool later = false;
  bool earlier = false;
  int undated = 0;
  std::optional<QDate> previous;
  for (const Run& run : _runs) {
    if (!run.day) {
      ++undated;
      continue;
    }
    if (previous) {
      later = later || *run.day > *previous;
      earlier = earlier || *run.day < *previous;
    }
    previous = run.day;
  }
  return !(later && earlier) && undated <= 1;
}

std::vector<PhotoGridSection> DaySections::sections() const {
  std::vector<PhotoGridSection> sections;
  if (_runs.empty()) return sections;
  const int rows = _runs.back().firstRow + _runs.back().rowCount;
  if (!byDate()) return sections;
  // Runs of the same span (or of no date) in a row make one section; a span is kept when its
  // sections are few or hold enough rows each, else the next longer one is tried. Where even the
  // years are sparse the grid shows its rows without headers.
  for (const Span span : {Span::day, Span::month, Span::year}) {
    sections.clear();
    std::optional<QDate> start = spanStart(_runs.front().day, span);
    int first = 0;
    int count = 0;
    const auto close = [&] {
      sections.push_back({spanTitle(start, span), home::itemCountText(count), first, count});
    };
    for (const Run& run : _runs) {
      if (spanStart(run.day, span) != start) {
        close();
        start = spanStart(run.day, span);
        first = run.firstRow;
        count = 0;
      }
      count += run.rowCount;
    }
    close();
    if (sections.size() <= kMostSparseDays || double(rows) >= kLeastPerDay * double(sections.size())) return sections;
  }
  return {};
}

}  // namespace zentu
