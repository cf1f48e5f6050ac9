// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/remote_results_section.h"

#include "app/models/api_models.h"
#include "app/screens/home/browse_texts.h"
#include "app/utils/log.h"
#include "app/utils/style_roles.h"
#include "app/widgets/device_glyph.h"
#include "app/widgets/elided_text_button.h"
#include "app/widgets/flow_layout.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/layout_clearing.h"
#include "app/widgets/plain_text.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>

namespace zentu {
namespace {

// The text in at most two lines of `width` in `font`, the second cut with an ellipsis when the
// text needs more, so that a long device name ends visibly instead of below the label's edge.
QString inTwoLines(const QString& text, const QFont& font, int width) {
  QTextLayout layout(text, font);
  QTextOption wrapping;
  wrapping.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(wrapping);
  layout.beginLayout();
  for (int index = 0;; ++index) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    if (index == 2) {
      layout.endLayout();
      const int start = layout.lineAt(1).textStart();
      return text.left(start) + QFontMetrics(font).elidedText(text.mid(start), Qt::ElideRight, width);
    }
  }
  layout.endLayout();
  return text;
}

}  // namespace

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
  // As tall as its content; the text keeps room for two lines on every card, so the icons and
  // buttons of a row of cards line up.
  card->setFixedWidth(kCardWidth);
  card->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(8);
  auto* icon = new GlyphLabel(primary ? deviceGlyph(primary->platform) : Glyph::viewGrid, 32, QPalette::PlaceholderText, card);
  icon->setObjectName(QStringLiteral("homeRemoteIcon"));
  layout->addWidget(icon, 0, Qt::AlignHCenter);
  const QString whereText = browse_texts::fullPhotoOn(label);
  QLabel* where = plainLabel(whereText, card);
  where->setObjectName(QStringLiteral("homeRemoteWhere"));
  where->setProperty(style::kTextStyle, style::kBodySmall);
  where->setProperty(style::kTone, style::kToneMuted);
  where->setWordWrap(true);
  where->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  where->ensurePolished();
  where->setFixedHeight(where->fontMetrics().lineSpacing() * 2 + 2);
  const QString shown = inTwoLines(whereText, where->font(), kCardWidth - 20);
  if (shown != whereText) {
    where->setText(shown);
    setPlainToolTip(*where, whereText);
  }
  layout->addWidget(where);
  auto* open = new ElidedTextButton(card);
  open->setObjectName(QStringLiteral("homeRemoteOpen"));
  open->setProperty(style::kKind, style::kTonal);
  // The card is narrow: the button's sides keep half the theme's padding, which leaves the
  // device's name room to show; a name too long for it is read in the text above, and the
  // button then says only "Open" rather than a name cut short.
  open->setStyleSheet(QStringLiteral("padding-left: 12px; padding-right: 12px;"));
  open->setIcon(glyphIcon(Glyph::openInNew));
  open->setFullText(browse_texts::openOn(label), browse_texts::kOpen);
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
