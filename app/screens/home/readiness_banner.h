// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The readiness notice of Home: while many items still lack an image embedding, how far search
// reaches into the library, in words and as a thin line.

#include "app/screens/home/home_texts.h"
#include "app/widgets/notice_banner.h"

#include <optional>

namespace zentu {

class ReadinessBanner : public NoticeBanner {
  Q_OBJECT
 public:
  explicit ReadinessBanner(QWidget* parent = nullptr);

  // None hides the notice.
  void setText(const std::optional<home::ReadinessBannerText>& text);
};

}  // namespace zentu
