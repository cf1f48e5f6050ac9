#pragma once

// The sections of a photo grid by day: each run of rows on the same day is one section, titled
// by its day ("Sat, Dec 21, 2024") and counted ("12 items"). Rows are added in the order shown,
// so the sections of a list that grows page by page are kept as it grows.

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

 private:
  struct Run {
    std::optional<QDate> day;
    int firstRow = 0;
    int rowCount = 0;
  };
  std::vector<Run> _runs;
};

}  // namespace zentu
