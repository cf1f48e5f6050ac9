// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/screen_title_bar.h"

#include "app/utils/style_roles.h"
#include "app/widgets/styled_label.h"

#include <QHBoxLayout>
#include <QLabel>

namespace zentu {

// Builds a row with one styled, named title label. The label belongs to parent at once, while the
// row is returned without one for the caller to install.
QHBoxLayout* makeScreenTitleBar(const QString& title, const QString& objectName, QWidget* parent) {
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(24, 16, 24, 12);
  QLabel* label = makeLabel(title, style::kTitleLarge, parent);
  label->setObjectName(objectName);
  bar->addWidget(label);
  return bar;
}

}  // namespace zentu
