#include "app/screens/shell/brand.h"

#include "app/widgets/zentu_logo.h"

namespace zentu {

QWidget* makeWordmark(double height, QWidget* parent) {
  auto* mark = new ZentuWordmark(height, parent);
  mark->setObjectName(QStringLiteral("wordmark"));
  return mark;
}

QWidget* makeSymbol(QWidget* parent) { return new ZentuSymbol(parent); }

QWidget* makeWordmarkText(QWidget* parent) { return new ZentuWordmarkText(parent); }

}  // namespace zentu
