#pragma once

// The chip row under the search field: the four emotion chips while Home is idle, or one entity
// chip per group the typed words name ("Filter by: Dog (12 photos)"). Which row shows, if any,
// is the search road's choice; the row is made anew only when its chips changed.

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
  void _showEmotionChips();
  void _showEntityChips(const std::vector<EntityCluster>& clusters);

  SearchRoadController& _road;
  FlowLayout* _flow;
  // What the row shows now: 0 none, 1 emotions, 2 the entity clusters of _shownClusters, each as
  // its id and the count on its chip.
  int _shown = 0;
  std::vector<std::pair<qint64, qint64>> _shownClusters;
};

}  // namespace zentu
