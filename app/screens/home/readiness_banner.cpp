// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/readiness_banner.h"

#include <QLabel>
#include <QProgressBar>

namespace zentu {

ReadinessBanner::ReadinessBanner(QWidget* parent) : NoticeBanner(NoticeTone::info, Glyph::imageSearch, parent) {
  setObjectName(QStringLiteral("homeReadinessBanner"));
  titleLabel()->setObjectName(QStringLiteral("homeReadinessBannerText"));
  bodyLabel()->setObjectName(QStringLiteral("homeReadinessBannerDetail"));
  progressBar()->setObjectName(QStringLiteral("homeReadinessProgress"));
}

void ReadinessBanner::setText(const std::optional<home::ReadinessBannerText>& text) {
  // Without a text the old title, body and progress stay in the labels; only the active state
  // changes.
  if (text) {
    setTitle(text->title);
    setBody(text->detail);
    setProgress(text->progress);
  }
  // Comes last, so that the banner is not activated while it still holds the previous text.
  setActive(text.has_value());
}

}  // namespace zentu
