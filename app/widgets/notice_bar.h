// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Brief notices at the bottom of the window: one line of text on the inverse surface, centred
// at the bottom of its host widget, shown for a given time. One notice at a time: a newer one
// replaces the one shown, and its own time starts. The bar floats over the host's other
// children and follows the host's size.

#include "app/utils/timer_source.h"
#include "app/widgets/notice_sink.h"

#include <QWidget>

#include <memory>

namespace zentu {

class NoticeBar final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kBottomMargin = 16;
  static constexpr int kSideMargin = 16;
  static constexpr int kMaxWidth = 560;

  // `timers` must outlive the bar; null means real Qt timers.
  explicit NoticeBar(QWidget* host, TimerSource* timers = nullptr);
  ~NoticeBar() override;

  // Shows `text` for `durationMs`, replacing whatever is shown. An empty text or a duration
  // that is not positive only hides the bar.
  void showNotice(const QString& text, int durationMs);
  // Hides the bar at once.
  void dismiss();
  // The notice shown now; empty while none is.
  QString text() const { return isVisible() ? _text : QString(); }
  // Keeps notices back while `cover` (a sheet's scrim) lives: the one shown goes away, and the
  // last one given meanwhile, or the one that went away, shows for its whole time afterwards.
  void holdWhile(QObject* cover);

  static constexpr int kDefaultDurationMs = 4000;

  // A sink for screens. It may outlive the bar; notices sent after the bar is gone are dropped.
  TimedNoticeSink sink();
  // The same for screens that send only the text: each notice stays for `durationMs`.
  std::function<void(const QString& text)> sinkFor(int durationMs = kDefaultDurationMs);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void _place();

  std::unique_ptr<TimerSource> _ownTimers;
  TimerSource* _timers;
  std::unique_ptr<Timer> _hideTimer;
  QString _text;
  int _durationMs = 0;
  int _holds = 0;
  struct Held {
    QString text;
    int durationMs = 0;
  };
  Held _held;
};

}  // namespace zentu
