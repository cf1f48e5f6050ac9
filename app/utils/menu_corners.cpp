// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/utils/menu_corners.h"

#include <QEvent>
#include <QMenu>
#include <QPainterPath>
#include <QRegion>

namespace zentu {

MenuCorners::MenuCorners(bool translucentWindows, QObject* parent) : QObject(parent), _translucent(translucentWindows) {}

bool MenuCorners::eventFilter(QObject* watched, QEvent* event) {
  auto* menu = qobject_cast<QMenu*>(watched);
  if (menu == nullptr) return false;
  // The attribute must be set before the window exists, which the polish before the first show
  // guarantees.
  if (event->type() == QEvent::Polish && _translucent && !menu->testAttribute(Qt::WA_TranslucentBackground)) {
    menu->setAttribute(Qt::WA_TranslucentBackground);
  }
  if (event->type() == QEvent::Resize && !menu->testAttribute(Qt::WA_TranslucentBackground)) {
    // A mask has no partial pixels: its stepped edge shows the menu's own border colour, never
    // the black of the window system.
    QPainterPath outline;
    outline.addRoundedRect(QRectF(menu->rect()), _radius, _radius);
    menu->setMask(QRegion(outline.toFillPolygon().toPolygon()));
  }
  return false;
}

}  // namespace zentu
