// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/search_chips.h"

#include "app/screens/home/search_road_controller.h"
#include "app/screens/home/search_texts.h"
#include "app/widgets/flow_layout.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/plain_text.h"
#include "app/utils/style_roles.h"

#include <QPushButton>

namespace zentu {

// Shows the road's entity suggestions as a wrapping line of chips and sends each click back to the
// road. Nothing here listens to the road, so after construction the row follows it only when
// sync() is called. sync() compares the suggestions with the recorded id and count pairs and
// rebuilds the chips only when they differ.
SearchChipRow::SearchChipRow(SearchRoadController& road, QWidget* parent) : QWidget(parent), _road(road) {
  setObjectName(QStringLiteral("homeChipRow"));
  _flow = new FlowLayout(this, kChipSpacing, kLineSpacing);
  sync();
}

void SearchChipRow::_clear() {
  // Taking an item leaves its widget a child of the row, so the widget and the layout item are
  // disposed of separately.
  while (QLayoutItem* item = _flow->takeAt(0)) {
    // A chip may be the sender of the click being handled: it goes later, hidden at once.
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
}

void SearchChipRow::sync() {
  if (_road.chipRow() != ChipRow::entity) {
    if (!_shownClusters.empty()) _clear();
    _shownClusters.clear();
    setVisible(false);
    return;
  }
  std::vector<std::pair<qint64, qint64>> clusters;
  for (const EntityCluster& cluster : _road.entitySuggestions()) {
    clusters.emplace_back(cluster.id.value_or(0), cluster.photoCount);
  }
  // A changed count or order also rebuilds: (7, 12) becoming (7, 13) makes new chips.
  if (clusters != _shownClusters) {
    _clear();
    _showEntityChips(_road.entitySuggestions());
  }
  _shownClusters = std::move(clusters);
  setVisible(true);
}

void SearchChipRow::_showEntityChips(const std::vector<EntityCluster>& clusters) {
  for (const EntityCluster& cluster : clusters) {
    auto* button = new QPushButton(literalButtonText(search_texts::entityChipLabel(cluster)), this);
    button->setObjectName(QStringLiteral("homeEntityChip"));
    button->setProperty(style::kKind, style::kChip);
    button->setIcon(glyphIcon(Glyph::filter, false, QPalette::PlaceholderText));
    button->setIconSize(QSize(18, 18));
    button->setCursor(Qt::PointingHandCursor);
    // The cluster is captured by copy, as the road's list may have changed by the time of the
    // click.
    connect(button, &QPushButton::clicked, this, [this, cluster] { _road.tapEntityChip(cluster); });
    _flow->addWidget(button);
  }
}

}  // namespace zentu
