// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace zentu::host {

// The splash on screen: borderless, rounded, never takes the focus and has no task-bar entry,
// 420 x 280 physical pixels, repainted about thirty times a second.
class SplashWindow : public QWidget {
 public:
  SplashWindow(QImage icon, bool animationsEnabled, QWidget* parent = nullptr);

  // Shows the splash centred on the primary screen's work area, unless a close was asked for
  // before it got that far.
  void showUnlessClosed(const std::function<bool()>& closeRequested);

  // The logical size that makes 420 x 280 device pixels at the given ratio.
  static QSize logicalSize(qreal devicePixelRatio);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage _icon;
  bool _animationsEnabled;
  QElapsedTimer _sinceStart;
  QTimer _repaint;
};

}  // namespace zentu::host
