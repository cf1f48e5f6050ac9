#pragma once

// The readiness banner of Home: while many items still lack an image embedding, how far search
// reaches into the library, in words and as a thin bar.

#include "app/screens/home/home_texts.h"

#include <QFrame>

#include <optional>

class QLabel;
class QProgressBar;

namespace zentu {

class ReadinessBanner : public QFrame {
  Q_OBJECT
 public:
  explicit ReadinessBanner(QWidget* parent = nullptr);

  // None hides the banner.
  void setText(const std::optional<home::ReadinessBannerText>& text);

 private:
  QLabel* _title;
  QLabel* _detail;
  QProgressBar* _bar;
};

}  // namespace zentu
