#include "app/screens/home/search_engine_banner.h"

#include "app/widgets/plain_text.h"
#include "app/utils/style_roles.h"

#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <cmath>

namespace zentu {
namespace {

constexpr int kDownloadBarSteps = 1000;

}  // namespace

SearchEngineBanner::SearchEngineBanner(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("homeSearchEngineBanner"));
  setProperty(style::kSurface, style::kSecondaryContainer);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(6);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  _mainLine = plainLabel(QString(), this);
  _mainLine->setObjectName(QStringLiteral("homeSearchEngineBannerText"));
  _mainLine->setProperty(style::kTextStyle, style::kBodyMedium);
  _mainLine->setWordWrap(true);
  _retry = new QPushButton(QStringLiteral("Retry"), this);
  _retry->setObjectName(QStringLiteral("homeSearchEngineRetryButton"));
  _retry->setProperty(style::kKind, style::kText);
  row->addWidget(_mainLine, 1);
  row->addWidget(_retry, 0, Qt::AlignVCenter);
  layout->addLayout(row);

  _secondLine = plainLabel(QString(), this);
  _secondLine->setObjectName(QStringLiteral("homeSearchEngineBannerDetail"));
  _secondLine->setProperty(style::kTextStyle, style::kBodySmall);
  _secondLine->setProperty(style::kTone, style::kToneMuted);
  _secondLine->setWordWrap(true);
  layout->addWidget(_secondLine);

  _bar = new QProgressBar(this);
  _bar->setObjectName(QStringLiteral("homeSearchEngineBannerProgress"));
  _bar->setRange(0, kDownloadBarSteps);
  _bar->setTextVisible(false);
  _bar->setMaximumHeight(4);
  layout->addWidget(_bar);

  connect(_retry, &QPushButton::clicked, this, &SearchEngineBanner::retryClicked);
  setText(std::nullopt);
}

void SearchEngineBanner::setText(const std::optional<home::SearchEngineBannerText>& text) {
  setVisible(text.has_value());
  if (!text) return;
  _mainLine->setText(text->mainLine);
  _secondLine->setText(text->secondLine.value_or(QString()));
  _secondLine->setVisible(text->secondLine.has_value());
  _bar->setVisible(text->progress.has_value());
  _bar->setValue(static_cast<int>(std::lround(text->progress.value_or(0.0) * kDownloadBarSteps)));
  _retry->setVisible(text->showRetry);
}

}  // namespace zentu
