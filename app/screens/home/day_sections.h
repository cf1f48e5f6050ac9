// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The sections of a photo grid by day: each run of rows on the same day is one section, titled
// by its day ("Sat, Dec 21, 2024") and counted ("12 items"). Rows are added in the order shown,
// so the sections of a list that grows page by page are kept as it grows. Where the days are
// sparse (a place visited now and then: many days of one or two photos each), a header a day
// would take more room than the photos, and the rows go by month instead ("December 2024"), or
// by year where the months are sparse too, or without headers where even the years are. Rows not
// in the order of their dates (newest or oldest first, the undated together) show without
// headers: a header never repeats.

#include "app/models/photo_grid_section.h"

#include <QDate>

#include <optional>
#include <vector>

namespace zentu {

class DaySections {
 public:
  void clear() { _runs.clear(); }
  // The next row's day (none: without a date).
  void append(const std::optional<QDate>& day);
  std::vector<PhotoGridSection> sections() const;

  // Past this many sections of a span, holding fewer than kLeastPerDay items each on average,
  // the rows go by the next longer span.
  static constexpr size_t kMostSparseDays = 4;
  static constexpr double kLeastPerDay = 3.0;

 private:
  struct Run {
    std::optional<QDate> day;
    int firstRow = 0;
    int rowCount = 0;
  };
  // Whether the runs go one way in time, their undated rows together.
  bool byDate() const;
  std::vector<Run> _runs;
};

}  // namespace zentu
