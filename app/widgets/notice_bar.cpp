// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/notice_bar.h"

#include "app/utils/style_roles.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <utility>

namespace zentu {
namespace {

constexpr int kPaddingX = 16;
constexpr int kPaddingY = 14;
constexpr qreal kRadius = 4;
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap;

}  // namespace

NoticeBar::NoticeBar(QWidget* host, TimerSource* timers)
    : QWidget(host),
      _ownTimers(timers ? nullptr : std::make_unique<QtTimerSource>()),
      _timers(timers ? timers : _ownTimers.get()) {
  setObjectName(QStringLiteral("noticeBar"));
  setProperty(style::kTextStyle, style::kBodyMedium);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  hide();
  if (host) host->installEventFilter(this);
}

NoticeBar::~NoticeBar() = default;

void NoticeBar::showNotice(const QString& text, int durationMs) {
  _hideTimer.reset();
  if (text.isEmpty() || durationMs <= 0) {
    dismiss();
    return;
  }
  if (_holds > 0) {
    _held = Held{text, durationMs};
    return;
  }
  _text = text;
  _durationMs = durationMs;
  setAccessibleName(text);
  _place();
  show();
  raise();
  update();
  // The handle dies with the bar or with the next notice, so a replaced notice's time cannot
  // hide its successor.
  _hideTimer = _timers->startSingleShot(durationMs, [this] { dismiss(); });
}

void NoticeBar::dismiss() {
  _hideTimer.reset();
  _text.clear();
  _held = Held{};
  hide();
}

void NoticeBar::holdWhile(QObject* cover) {
  if (cover == nullptr) return;
  if (!isHidden() && _holds == 0) _held = Held{_text, _durationMs};
  ++_holds;
  _hideTimer.reset();
  hide();
  connect(cover, &QObject::destroyed, this, [this] {
    if (--_holds > 0) return;
    const Held held = std::exchange(_held, Held{});
    if (!held.text.isEmpty()) showNotice(held.text, held.durationMs);
  });
}

TimedNoticeSink NoticeBar::sink() {
  return [bar = QPointer<NoticeBar>(this)](const QString& text, int durationMs) {
    if (bar) bar->showNotice(text, durationMs);
  };
}

std::function<void(const QString&)> NoticeBar::sinkFor(int durationMs) {
  return [bar = QPointer<NoticeBar>(this), durationMs](const QString& text) {
    if (bar) bar->showNotice(text, durationMs);
  };
}

bool NoticeBar::eventFilter(QObject* watched, QEvent* event) {
  // Not isVisible(): a notice given before the window shows must follow the sizes it gets then.
  if (watched == parentWidget() && event->type() == QEvent::Resize && !isHidden()) _place();
  return QWidget::eventFilter(watched, event);
}

void NoticeBar::_place() {
  QWidget* host = parentWidget();
  if (!host) return;
  ensurePolished();
  const QFontMetrics metrics(font());
  const int available = std::max(0, std::min(kMaxWidth, host->width() - 2 * kSideMargin));
  const int textRoom = std::max(0, available - 2 * kPaddingX);
  const QRect needed = metrics.boundingRect(QRect(0, 0, textRoom, 10'000), kTextFlags, _text);
  const int width = std::min(available, needed.width() + 2 * kPaddingX);
  const int height = needed.height() + 2 * kPaddingY;
  setGeometry((host->width() - width) / 2, host->height() - kBottomMargin - height, width, height);
}

void NoticeBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // Painted on the inverse surface, as a tool tip is, in the colours the theme gives the
  // application: the style sheet's text colour for every widget also recolours a widget's own
  // tool-tip roles, which would put the page's ink on the inverse surface.
  const QPalette theme = QGuiApplication::palette();
  painter.setBrush(theme.color(QPalette::ToolTipBase));
  painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
  painter.setPen(theme.color(QPalette::ToolTipText));
  painter.setFont(font());
  painter.drawText(rect().adjusted(kPaddingX, kPaddingY, -kPaddingX, -kPaddingY), kTextFlags, _text);
}

}  // namespace zentu
