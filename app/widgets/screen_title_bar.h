// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QHBoxLayout;
class QWidget;

namespace zentu {

// The row across the top of a full screen holding its title, in the large title style; the label
// is named `objectName`. Its spacing comes from the row's margins: a styled label drops its own.
QHBoxLayout* makeScreenTitleBar(const QString& title, const QString& objectName, QWidget* parent);

}  // namespace zentu
