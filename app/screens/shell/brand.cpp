// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/shell/brand.h"

#include "app/widgets/zentu_logo.h"

#include <QVariant>

namespace zentu {
namespace {

// Screens are built as children of the root widget, so the folder is known when a mark is made.
BrandAssets inheritedAssets(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    const QVariant folder = w->property(kAssetsFolderProperty);
    if (folder.isValid()) return BrandAssets{folder.toString()};
  }
  return BrandAssets{};
}

}  // namespace

QWidget* makeWordmark(double height, QWidget* parent) {
  auto* mark = new ZentuWordmark(inheritedAssets(parent), height, parent);
  mark->setObjectName(QStringLiteral("wordmark"));
  return mark;
}

QWidget* makeSymbol(QWidget* parent) { return new ZentuSymbol(inheritedAssets(parent), parent); }

QWidget* makeWordmarkText(QWidget* parent) { return new ZentuWordmarkText(inheritedAssets(parent), parent); }

}  // namespace zentu
