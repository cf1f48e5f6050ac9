// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/error_banner.h"

#include <QLabel>

namespace zentu {

// Remembers the message on show when the user dismisses it, so that setting the same text again
// keeps the banner hidden.
ErrorBanner::ErrorBanner(QWidget* parent) : NoticeBanner(NoticeTone::error, Glyph::errorOutline, parent) {
  titleLabel()->setObjectName(QStringLiteral("errorBannerText"));
  connect(this, &NoticeBanner::dismissClicked, this, [this] {
    _dismissed = text();
    setActive(false);
  });
}

void ErrorBanner::setText(const QString& text) {
  // A different or empty message forgets the dismissal, so the old one can show again.
  if (text != _dismissed) _dismissed.clear();
  setTitle(text);
  setActive(!text.isEmpty() && text != _dismissed);
}

}  // namespace zentu
