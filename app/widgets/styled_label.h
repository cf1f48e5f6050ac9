// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace zentu {

// A plain-text label marked with a text style of style_roles.h and, when given, a tone; the theme
// styles it.
QLabel* makeLabel(const QString& text, const char* textStyle, QWidget* parent, const char* tone = nullptr);

}  // namespace zentu
