#pragma once

// The search engine banner of Home: where the start of search stands (checking, downloading
// the query model, verifying, loading the index) or why it failed, with a progress bar while
// the download's size is known and "Retry" after a failure that may be retried.

#include "app/screens/home/home_texts.h"

#include <QFrame>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace zentu {

class SearchEngineBanner : public QFrame {
  Q_OBJECT
 public:
  explicit SearchEngineBanner(QWidget* parent = nullptr);

  // None hides the banner.
  void setText(const std::optional<home::SearchEngineBannerText>& text);

 Q_SIGNALS:
  void retryClicked();

 private:
  QLabel* _mainLine;
  QLabel* _secondLine;
  QProgressBar* _bar;
  QPushButton* _retry;
};

}  // namespace zentu
