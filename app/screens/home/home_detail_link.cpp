// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/home_detail_link.h"

#include "app/screens/home/detail_panel_host.h"
#include "app/screens/home/home_controller.h"

namespace zentu {

// Wires the two controllers and the host together with direct Qt connections, so neither side
// calls the other by itself. Requests to open, close and select run both ways through signals.
// Both lambdas name their receiver as context, so Qt drops the connection when either end is
// destroyed.
void linkHomeToDetailPanel(HomeController& home, DetailPanelHost& host) {
  HomeController* controller = &home;
  DetailPanelController* panel = &host.controller();
  QObject::connect(controller, &HomeController::detailRequested, &host,
                   [&host, controller](const QList<qint64>& ids, int index) {
                     // The highlight time is read at each request, not once when the link is made.
                     host.open(ids, index, controller->detailHighlightMs());
                   });
  QObject::connect(&host, &DetailPanelHost::closed, controller, &HomeController::closeDetail);
  QObject::connect(controller, &HomeController::detailClosed, &host, &DetailPanelHost::close);
  // An opening selects the item Home asked for; only a step selects another.
  QObject::connect(panel, &DetailPanelController::selectionChanged, controller, [panel, controller] {
    // An item without an id is not followed.
    if (const std::optional<MediaItem>& shown = panel->selected(); shown && shown->id) controller->followDetail(*shown->id);
  });
  QObject::connect(panel, &DetailPanelController::findSimilarRequested, controller, &HomeController::findSimilar);
  QObject::connect(panel, &DetailPanelController::photoRotated, controller, &HomeController::photoRendered);
}

}  // namespace zentu
