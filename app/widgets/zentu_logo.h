// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class QSvgRenderer;

namespace zentu {

// Where the brand images are: the installed assets folder (the one beside the application
// library, AppHost::assetsFolder()), whose brand/ holds each mark and its "-reversed" variant.
struct BrandAssets {
  QString assetsFolder;

  // The file of a mark ("zentu-symbol", …) for a light or a dark background.
  QString imagePath(const QString& mark, bool reversed) const;
};

// Draws one brand mark from its SVG, switching to the reversed image whenever the palette's
// window colour is dark (so a theme change swaps it without the screen doing anything).
class BrandMark : public QWidget {
 public:
  ~BrandMark() override;
  // The file drawn now, for the palette the widget has.
  QString currentImagePath() const;
  bool isReversed() const;

 protected:
  BrandMark(BrandAssets assets, QString mark, QSizeF size, QWidget* parent);
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  BrandAssets assets_;
  QString mark_;
  QSizeF size_;
  mutable QString loadedPath_;
  mutable std::unique_ptr<QSvgRenderer> renderer_;
};

class ZentuSymbol : public BrandMark {
 public:
  explicit ZentuSymbol(const BrandAssets& assets, QWidget* parent = nullptr);  // 40 x 40
};

class ZentuWordmarkText : public BrandMark {
 public:
  explicit ZentuWordmarkText(const BrandAssets& assets, QWidget* parent = nullptr);  // 43.671875 x 13
};

// The horizontal lock-up at the given height.
class ZentuWordmark : public BrandMark {
 public:
  ZentuWordmark(const BrandAssets& assets, double height, QWidget* parent = nullptr);
};

}  // namespace zentu
