#include "app/screens/home/day_sections.h"

#include "app/screens/home/home_texts.h"

namespace zentu {

void DaySections::append(const std::optional<QDate>& day) {
  if (!_runs.empty() && _runs.back().day == day) {
    ++_runs.back().rowCount;
    return;
  }
  const int first = _runs.empty() ? 0 : _runs.back().firstRow + _runs.back().rowCount;
  _runs.push_back({day, first, 1});
}

std::vector<PhotoGridSection> DaySections::sections() const {
  std::vector<PhotoGridSection> sections;
  sections.reserve(_runs.size());
  for (const Run& run : _runs) {
    sections.push_back({home::daySectionTitle(run.day), home::itemCountText(run.rowCount), run.firstRow, run.rowCount});
  }
  return sections;
}

}  // namespace zentu
