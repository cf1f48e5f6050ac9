// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The search engine notice of Home: where the start of search stands (checking, downloading
// the query model, verifying, loading the index) or why it failed, with a progress line while
// the download's size is known and "Retry" after a failure that may be retried, which also turns
// the notice to the error tone.

#include "app/screens/home/home_texts.h"
#include "app/widgets/notice_banner.h"

#include <optional>

namespace zentu {

class SearchEngineBanner : public NoticeBanner {
  Q_OBJECT
 public:
  explicit SearchEngineBanner(QWidget* parent = nullptr);

  // None hides the notice.
  void setText(const std::optional<home::SearchEngineBannerText>& text);

 Q_SIGNALS:
  void retryClicked();
};

}  // namespace zentu
