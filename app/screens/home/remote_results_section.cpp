#include "app/screens/home/remote_results_section.h"

#include "app/models/api_models.h"
#include "app/screens/home/browse_texts.h"
#include "app/utils/log.h"
#include "app/utils/style_roles.h"
#include "app/widgets/flow_layout.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/layout_clearing.h"
#include "app/widgets/plain_text.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace zentu {

RemoteResultsSection::RemoteResultsSection(OpenRequestSender send, std::function<void(const QString&, int)> showNotice,
                                           QWidget* parent)
    : QWidget(parent), _send(std::move(send)), _showNotice(std::move(showNotice)) {
  setObjectName(QStringLiteral("homeRemoteSection"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 16, 0, 0);
  layout->setSpacing(8);
  QLabel* title = plainLabel(browse_texts::kOnOtherDevices, this);
  title->setObjectName(QStringLiteral("homeRemoteTitle"));
  title->setProperty(style::kTextStyle, style::kTitleSmall);
  layout->addWidget(title);
  _cards = new QWidget(this);
  new FlowLayout(_cards, 8, 8);
  _cards->layout()->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_cards);
  hide();
}

void RemoteResultsSection::setEntries(const std::vector<RemoteResultEntry>& entries) {
  if (entries == _entries && (isVisible() || entries.empty())) return;
  _entries = entries;
  clearLayout(_cards->layout());
  for (const RemoteResultEntry& entry : entries) _cards->layout()->addWidget(_card(entry, _cards));
  setVisible(!entries.empty());
}

QWidget* RemoteResultsSection::_card(const RemoteResultEntry& entry, QWidget* parent) {
  const std::optional<AvailabilityDevice> primary = entry.primaryDevice();
  const QString label = primary ? deviceLabel(*primary) : QStringLiteral("another device");
  auto* card = new QFrame(parent);
  card->setObjectName(QStringLiteral("homeRemoteCard"));
  card->setProperty(style::kSurface, style::kOutlinedStrip);
  card->setFixedSize(kCardWidth, static_cast<int>(kCardWidth / 0.85));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(6);
  layout->addStretch(1);
  layout->addWidget(new GlyphLabel(Glyph::computer, 32, QPalette::PlaceholderText, card), 0, Qt::AlignHCenter);
  layout->addStretch(1);
  QLabel* where = plainLabel(browse_texts::fullPhotoOn(label), card);
  where->setObjectName(QStringLiteral("homeRemoteWhere"));
  where->setProperty(style::kTextStyle, style::kBodySmall);
  where->setProperty(style::kTone, style::kToneMuted);
  where->setWordWrap(true);
  where->setMaximumHeight(where->fontMetrics().lineSpacing() * 2 + 2);
  layout->addWidget(where);
  auto* open = new QPushButton(card);
  open->setObjectName(QStringLiteral("homeRemoteOpen"));
  open->setProperty(style::kKind, style::kTonal);
  open->setIcon(glyphIcon(Glyph::openInNew));
  // One line, cut with an ellipsis; the whole text stays the button's accessible name. Measured
  // in the button's styled font (it takes it once polished) within the theme's side padding of
  // 24 px: with the plain font and less padding, the button clipped the ellipsis itself.
  open->ensurePolished();
  const QString openText = browse_texts::openOn(label);
  const int room = kCardWidth - 20 - 2 * 24 - open->iconSize().width() - 8;
  open->setText(literalButtonText(open->fontMetrics().elidedText(openText, Qt::ElideRight, room)));
  open->setAccessibleName(openText);
  setPlainToolTip(*open, openText);
  open->setEnabled(primary.has_value());
  if (primary) {
    QPointer<RemoteResultsSection> self(this);
    connect(open, &QPushButton::clicked, this, [self, entry, device = *primary] {
      if (!self) return;
      QCoro::Task<void> running = self->openOn(entry, device);
      QCoro::connect(std::move(running), self.data(), [] {});
    });
  }
  layout->addWidget(open);
  return card;
}

QCoro::Task<void> RemoteResultsSection::openOn(RemoteResultEntry entry, AvailabilityDevice device) {
  QPointer<RemoteResultsSection> guard(this);
  const QString label = deviceLabel(device);
  bool ok = false;
  try {
    if (_send) {
      const OpenRequestCreateResult result = co_await _send(QStringList{entry.logicalPhotoId}, device.deviceId);
      ok = result.ok();
    }
  } catch (const std::exception& error) {
    logInfo(QStringLiteral("home"), QStringLiteral("open request failed: ") + QString::fromUtf8(error.what()));
  }
  if (!guard) co_return;
  if (_showNotice) _showNotice(ok ? browse_texts::openingOn(label) : browse_texts::couldNotReach(label), kNoticeMs);
}

}  // namespace zentu
