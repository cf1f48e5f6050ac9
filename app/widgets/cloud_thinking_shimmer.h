// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One italic line under the search field while a query waits on the cloud. It appears only once
// the wait has lasted `delayMs`, so quick answers never flash it, and it goes at once when the
// wait ends. A light band sweeps across the text every 1.4 s while it shows.

#include "app/utils/timer_source.h"
#include "app/utils/bool_notifier.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <memory>

class QVariantAnimation;

namespace zentu {

// The gradient stops of the sweep at animation value t (0..1): the band's left edge, centre and
// right edge across the text's box, clamped to 0..1 and never decreasing.
std::array<double, 3> shimmerStops(double t);

class CloudThinkingShimmer : public QWidget {
  Q_OBJECT
 public:
  static constexpr qint64 kDefaultDelayMs = 700;
  static constexpr int kSweepMs = 1400;

  CloudThinkingShimmer(BoolNotifier* active, TimerSource& timers, QWidget* parent = nullptr,
                       qint64 delayMs = kDefaultDelayMs, QString label = QStringLiteral("Thinking big thoughts..."));
  ~CloudThinkingShimmer() override;

  // Follows another value from now on; the line hides and, when the new value is true, a fresh
  // delay starts.
  void setActive(BoolNotifier* active);

  bool isShowing() const { return _showing; }
  double sweepValue() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void listenTo(BoolNotifier* active);
  void onActiveChanged(bool value);
  void startDelayTimer();
  void onDelayElapsed();
  void resetVisibility();
  QFont lineFont() const;

  static constexpr int kVerticalPadding = 6;

  QPointer<BoolNotifier> _active;
  QMetaObject::Connection _listener;
  TimerSource& _timers;
  qint64 _delayMs;
  QString _label;
  bool _showing = false;
  std::unique_ptr<Timer> _delayTimer;
  QVariantAnimation* _sweep;
};

}  // namespace zentu
