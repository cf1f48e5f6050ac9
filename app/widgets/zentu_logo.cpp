// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/zentu_logo.h"

#include <QDir>
#include <QEvent>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace zentu {

namespace {
// The lock-up is this many times as wide as it is high.
constexpr double kLockupAspect = 3.4630569948186527;
}  // namespace

QString BrandAssets::imagePath(const QString& mark, bool reversed) const {
  return QDir(assetsFolder).filePath(QStringLiteral("brand/") + mark + (reversed ? QStringLiteral("-reversed.svg") : QStringLiteral(".svg")));
}

BrandMark::BrandMark(BrandAssets assets, QString mark, QSizeF size, QWidget* parent)
    : QWidget(parent), assets_(std::move(assets)), mark_(std::move(mark)), size_(size) {
  // The widget takes whole pixels; the image is drawn at its exact fractional size inside.
  setFixedSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())));
  setAttribute(Qt::WA_TranslucentBackground);
}

BrandMark::~BrandMark() = default;

bool BrandMark::isReversed() const {
  // Dark backgrounds take the reversed image; the window colour is the page the mark sits on.
  return palette().color(QPalette::Window).lightnessF() < 0.5;
}

QString BrandMark::currentImagePath() const { return assets_.imagePath(mark_, isReversed()); }

void BrandMark::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) update();
  QWidget::changeEvent(event);
}

void BrandMark::paintEvent(QPaintEvent*) {
  const QString path = currentImagePath();
  if (path != loadedPath_ || !renderer_) {
    renderer_ = std::make_unique<QSvgRenderer>(path);
    loadedPath_ = path;
  }
  // A missing or broken image leaves the space empty rather than drawing something wrong.
  if (!renderer_->isValid()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer_->render(&painter, QRectF(QPointF(0, 0), size_));
}

ZentuSymbol::ZentuSymbol(const BrandAssets& assets, QWidget* parent)
    : BrandMark(assets, QStringLiteral("zentu-symbol"), QSizeF(40, 40), parent) {}

ZentuWordmarkText::ZentuWordmarkText(const BrandAssets& assets, QWidget* parent)
    : BrandMark(assets, QStringLiteral("zentu-wordmark"), QSizeF(43.671875, 13), parent) {}

ZentuWordmark::ZentuWordmark(const BrandAssets& assets, double height, QWidget* parent)
    : BrandMark(assets, QStringLiteral("zentu-lockup-horizontal"), QSizeF(kLockupAspect * height, height), parent) {}

}  // namespace zentu
