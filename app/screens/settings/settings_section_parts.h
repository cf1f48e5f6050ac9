#pragma once

// The pieces the plain settings sections share: the divider, title and one-line description
// that begin a section, and a switch row with a title and a subtitle.

#include <QString>

class QCheckBox;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace zentu::settings {

// A column on `section` (no margins) beginning with a divider, the title in the large title
// style and, when given, the description in the secondary text colour. Names its parts
// "<name>Title" and "<name>Description".
QVBoxLayout* sectionColumn(QWidget* section, const QString& name, const QString& title,
                           const QString& description = QString());

struct SwitchRow {
  QCheckBox* toggle;
  QLabel* subtitle;
};

// A switch titled `title` with `subtitle` under it (hidden while empty), added to `column`.
SwitchRow addSwitchRow(QVBoxLayout* column, QWidget* parent, const QString& name, const QString& title,
                       const QString& subtitle);

}  // namespace zentu::settings
