#include "app/widgets/zentu_logo.h"

#include <cmath>

namespace zentu {

ZentuSymbol::ZentuSymbol(QWidget* parent) : QWidget(parent) { setFixedSize(40, 40); }

ZentuWordmarkText::ZentuWordmarkText(QWidget* parent) : QWidget(parent) { setFixedSize(44, 13); }

ZentuWordmark::ZentuWordmark(double height, QWidget* parent) : QWidget(parent) {
  setFixedSize(static_cast<int>(std::ceil(3.4630569948186527 * height)), static_cast<int>(std::ceil(height)));
}

}  // namespace zentu
