// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Keeps Home and the detail panel's host in step. Home opens items in the panel and closes it
// itself (find similar, a change of private mode); the panel tells Home of its close, of the item
// its arrow keys moved to (so that the grid's mark follows the panel), of a find similar asked
// and of a photo turned.

namespace zentu {

class DetailPanelHost;
class HomeController;

// Both must outlive the connections, or go together (the host owns Home's controller).
void linkHomeToDetailPanel(HomeController& home, DetailPanelHost& host);

}  // namespace zentu
