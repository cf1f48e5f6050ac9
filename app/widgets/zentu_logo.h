#pragma once

#include <QWidget>

namespace zentu {

// The brand marks, drawn from the SVGs under assets/brand/. Each reads the brightness of the
// palette it is drawn with and switches to the reversed image on a dark background.
// (The drawing lands with the theme; until then they only take their size.)
class ZentuSymbol : public QWidget {
 public:
  explicit ZentuSymbol(QWidget* parent = nullptr);  // 40 x 40
};

class ZentuWordmarkText : public QWidget {
 public:
  explicit ZentuWordmarkText(QWidget* parent = nullptr);  // 43.671875 x 13
};

// The horizontal lock-up at the given height.
class ZentuWordmark : public QWidget {
 public:
  explicit ZentuWordmark(double height, QWidget* parent = nullptr);
};

}  // namespace zentu
