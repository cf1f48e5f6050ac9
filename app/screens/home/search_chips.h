// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The chip row under Home's top bar: one entity chip per group the typed words name ("Filter by:
// Dog (12 photos)"), while the search road offers them; hidden otherwise (the feelings of the
// idle page are suggested under the field, search_suggestions.h). The row is made anew only when
// its chips changed.

#include "app/models/entity_cluster.h"

#include <QWidget>

#include <utility>
#include <vector>

namespace zentu {

class FlowLayout;
class SearchRoadController;

class SearchChipRow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kChipSpacing = 8;
  static constexpr int kLineSpacing = 4;

  // The road must outlive the row.
  explicit SearchChipRow(SearchRoadController& road, QWidget* parent = nullptr);

  // Follows the road's state: the row it names, with its chips.
  void sync();

 private:
  void _clear();
  void _showEntityChips(const std::vector<EntityCluster>& clusters);

  SearchRoadController& _road;
  FlowLayout* _flow;
  // The entity clusters the row shows now, each as its id and the count on its chip.
  std::vector<std::pair<qint64, qint64>> _shownClusters;
};

}  // namespace zentu
