// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/layout_clearing.h"

#include <QLayout>
#include <QWidget>

namespace zentu {

// Takes items from the front until none is left, recursing into nested layouts.
void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    if (QLayout* inner = item->layout()) {
      clearLayout(inner);
      // A nested layout is its own item, so deleting both would free it twice.
      delete inner;
    } else {
      delete item;
    }
  }
}

}  // namespace zentu
