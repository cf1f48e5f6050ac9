// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/search_engine_banner.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace zentu {

// Fills a general notice banner from one optional text and passes its action click on as
// retryClicked, so the owner decides what a retry does. The object names set here tell its parts
// apart from those of other banners.
SearchEngineBanner::SearchEngineBanner(QWidget* parent) : NoticeBanner(NoticeTone::info, Glyph::search, parent) {
  setObjectName(QStringLiteral("homeSearchEngineBanner"));
  titleLabel()->setObjectName(QStringLiteral("homeSearchEngineBannerText"));
  bodyLabel()->setObjectName(QStringLiteral("homeSearchEngineBannerDetail"));
  actionButton()->setObjectName(QStringLiteral("homeSearchEngineRetryButton"));
  progressBar()->setObjectName(QStringLiteral("homeSearchEngineBannerProgress"));
  connect(this, &NoticeBanner::actionClicked, this, &SearchEngineBanner::retryClicked);
}

void SearchEngineBanner::setText(const std::optional<home::SearchEngineBannerText>& text) {
  if (text) {
    // showRetry decides both the tone and the action's label, so the two change together.
    setTone(text->showRetry ? NoticeTone::error : NoticeTone::info);
    setTitle(text->mainLine);
    setBody(text->secondLine.value_or(QString()));
    setProgress(text->progress);
    setAction(text->showRetry ? QStringLiteral("Retry") : QString());
  }
  // Comes after the contents, so a notice that appears already has its new text; without a text
  // the old contents stay and only this call acts.
  setActive(text.has_value());
}

}  // namespace zentu
