// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QLayout;

namespace zentu {

// Empties a layout, nested layouts included. The widgets are taken out at once and deleted
// later: a rebuild often runs inside a signal of one of them (the button that was clicked).
void clearLayout(QLayout* layout);

}  // namespace zentu
