// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/cloud_thinking_shimmer.h"

#include "app/utils/style_roles.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

namespace zentu {

// Shows a line of text with a moving highlight once a watched value has stayed true for a delay. A
// change to true starts a single-shot timer; when it elapses, the widget becomes visible and the
// looping sweep starts, each new sweep value asking for a repaint. A change to false drops the
// timer and hides the line. Painting turns the sweep's current value into gradient stops here.
std::array<double, 3> shimmerStops(double t) {
  // The centre runs from -0.3 to 1.3, so the band, 0.25 to each side, starts and ends wholly
  // outside the text: t = 0 clamps every stop to 0, t = 0.5 gives 0.25, 0.5 and 0.75, and t = 1
  // clamps them to 1.
  const double centre = 1.6 * t - 0.3;
  std::array<double, 3> stops{centre - 0.25, centre, centre + 0.25};
  for (std::size_t i = 0; i < stops.size(); ++i) {
    stops[i] = std::clamp(stops[i], 0.0, 1.0);
    if (i > 0) stops[i] = std::max(stops[i], stops[i - 1]);
  }
  return stops;
}

CloudThinkingShimmer::CloudThinkingShimmer(BoolNotifier* active, TimerSource& timers, QWidget* parent, qint64 delayMs,
                                           QString label)
    : QWidget(parent), _timers(timers), _delayMs(delayMs), _label(std::move(label)), _sweep(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("cloudThinkingShimmer"));
  setProperty(style::kTextStyle, style::kBodyMedium);
  setAccessibleName(_label);
  _sweep->setStartValue(0.0);
  _sweep->setEndValue(1.0);
  _sweep->setDuration(kSweepMs);
  _sweep->setLoopCount(-1);
  connect(_sweep, &QVariantAnimation::valueChanged, this, [this] { update(); });
  // Hidden takes no room in the layout.
  setVisible(false);
  listenTo(active);
  // The value may be true already when the widget is made, so it is read here rather than waiting
  // for a change.
  if (_active && _active->value()) startDelayTimer();
}

CloudThinkingShimmer::~CloudThinkingShimmer() {
  disconnect(_listener);
  _delayTimer.reset();
}

void CloudThinkingShimmer::setActive(BoolNotifier* active) {
  listenTo(active);
  resetVisibility();
  if (_active && _active->value()) startDelayTimer();
}

double CloudThinkingShimmer::sweepValue() const { return _sweep->currentValue().toDouble(); }

void CloudThinkingShimmer::listenTo(BoolNotifier* active) {
  // Without this, the value followed before would keep driving the line after a switch.
  disconnect(_listener);
  _active = active;
  if (_active) _listener = connect(_active, &BoolNotifier::changed, this, &CloudThinkingShimmer::onActiveChanged);
}

void CloudThinkingShimmer::onActiveChanged(bool value) {
  if (value) {
    startDelayTimer();
  } else {
    resetVisibility();
  }
}

void CloudThinkingShimmer::startDelayTimer() {
  _delayTimer.reset();
  // The callback holds a guarded pointer, so it does nothing if it runs after the widget is gone.
  QPointer<CloudThinkingShimmer> guard(this);
  _delayTimer = _timers.startSingleShot(_delayMs, [guard] {
    if (guard) guard->onDelayElapsed();
  });
}

void CloudThinkingShimmer::onDelayElapsed() {
  // Checked again when the delay ends: the value may have turned false, or its notifier may have
  // been destroyed, which nulls the pointer.
  if (!_active || !_active->value()) return;
  _showing = true;
  setVisible(true);
  _sweep->start();
}

void CloudThinkingShimmer::resetVisibility() {
  // Dropped before the early return: a wait that ends within the delay has shown nothing yet, but
  // its timer is still pending.
  _delayTimer.reset();
  if (!_showing) return;
  _showing = false;
  _sweep->stop();
  _sweep->setCurrentTime(0);
  setVisible(false);
}

QFont CloudThinkingShimmer::lineFont() const {
  QFont italic = font();
  italic.setItalic(true);
  return italic;
}

QSize CloudThinkingShimmer::sizeHint() const {
  const QFontMetrics metrics(lineFont());
  return {metrics.horizontalAdvance(_label), metrics.height() + 2 * kVerticalPadding};
}

void CloudThinkingShimmer::paintEvent(QPaintEvent*) {
  if (!_showing) return;
  const QFont italic = lineFont();
  const QFontMetrics metrics(italic);
  const QRect textBox(0, kVerticalPadding, std::min(width(), metrics.horizontalAdvance(_label)), metrics.height());

  QColor base = palette().color(QPalette::Text);
  if (!base.isValid()) base = palette().color(QPalette::Mid);
  base.setAlphaF(0.45f);
  QColor highlight = palette().color(QPalette::Highlight);
  highlight.setAlphaF(0.95f);

  const std::array<double, 3> stops = shimmerStops(sweepValue());
  // QRect::right() is one less than left plus width, so 1 is added: a box 120 wide has right 119
  // and its gradient runs from 0 to 120.
  QLinearGradient gradient(textBox.left(), 0, textBox.right() + 1, 0);
  gradient.setColorAt(stops[0], base);
  gradient.setColorAt(stops[1], highlight);
  // Set last on purpose: a later colour replaces an earlier one at the same position, so when all
  // three stops coincide the base wins over the highlight.
  gradient.setColorAt(stops[2], base);
  // Equal stops at the ends of a sweep leave the base colour on both sides of them.
  if (stops[0] > 0.0) gradient.setColorAt(0.0, base);
  if (stops[2] < 1.0) gradient.setColorAt(1.0, base);

  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(italic);
  painter.setPen(QPen(QBrush(gradient), 1));
  painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(_label, Qt::ElideRight, width()));
}

}  // namespace zentu
