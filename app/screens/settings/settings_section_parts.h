// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The pieces the plain settings sections share: the divider, title and one-line description
// that begin a section, a switch row with a title and a subtitle, and named texts and buttons.

#include <QString>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace zentu {
class ToggleSwitch;
}

namespace zentu::settings {

// A column on `section` (no margins) beginning with a divider, the title in the large title
// style and, when given, the description in the secondary text colour. Names its parts
// "<name>Title" and "<name>Description".
QVBoxLayout* sectionColumn(QWidget* section, const QString& name, const QString& title,
                           const QString& description = QString());

struct SwitchRow {
  QWidget* row;
  ToggleSwitch* toggle;
  QLabel* subtitle;
};

// A row added to `column`: `title` with `subtitle` under it (hidden while empty), and at the
// row's trailing edge the switch named `name`, which takes the title as its accessible name.
// The labels are named "<name>Title" and "<name>Subtitle".
SwitchRow addSwitchRow(QVBoxLayout* column, QWidget* parent, const QString& name, const QString& title,
                       const QString& subtitle);

// A wrapped plain-text label named `name`, in `textStyle`, in the secondary colour when `muted`.
QLabel* namedText(const QString& text, QWidget* parent, const char* textStyle, bool muted, const QString& name);

// A button of `kind` (a style kind) named `name`, never the dialog's default.
QPushButton* namedButton(const QString& text, const char* kind, QWidget* parent, const QString& name);

}  // namespace zentu::settings
