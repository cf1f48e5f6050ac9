#include "app/screens/home/readiness_banner.h"

#include "app/widgets/plain_text.h"
#include "app/utils/style_roles.h"

#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>

#include <cmath>

namespace zentu {
namespace {

constexpr int kBarSteps = 1000;

}  // namespace

ReadinessBanner::ReadinessBanner(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("homeReadinessBanner"));
  setProperty(style::kSurface, style::kSecondaryContainer);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(6);

  _title = plainLabel(QString(), this);
  _title->setObjectName(QStringLiteral("homeReadinessBannerText"));
  _title->setProperty(style::kTextStyle, style::kBodyMedium);
  _title->setWordWrap(true);
  _detail = plainLabel(QString(), this);
  _detail->setObjectName(QStringLiteral("homeReadinessBannerDetail"));
  _detail->setProperty(style::kTextStyle, style::kBodySmall);
  _detail->setProperty(style::kTone, style::kToneMuted);
  _bar = new QProgressBar(this);
  _bar->setObjectName(QStringLiteral("homeReadinessProgress"));
  _bar->setRange(0, kBarSteps);
  _bar->setTextVisible(false);
  _bar->setMaximumHeight(3);
  layout->addWidget(_title);
  layout->addWidget(_detail);
  layout->addWidget(_bar);
  setText(std::nullopt);
}

void ReadinessBanner::setText(const std::optional<home::ReadinessBannerText>& text) {
  setVisible(text.has_value());
  if (!text) return;
  _title->setText(text->title);
  _detail->setText(text->detail);
  _bar->setValue(static_cast<int>(std::lround(text->progress * kBarSteps)));
}

}  // namespace zentu
