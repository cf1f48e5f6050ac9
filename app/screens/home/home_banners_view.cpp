// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/home_banners_view.h"

#include "app/screens/home/home_banners.h"
#include "app/utils/style_roles.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/plain_text.h"

#include <QHBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zentu {
namespace {

// Turns what HomeBanners works out into widgets that all follow one round. A constructor sets
// names and fixed texts, connects clicks to HomeBanners and its changed signal to render(), then
// calls render() once, because no signal announces the state at the start. A click never alters
// its widget directly: the widget redraws when HomeBanners reports a change. The widgets keep
// HomeBanners by reference, so it must live as long as they can render.
QLabel* bannerLabel(const QString& text, const char* name, const char* textStyle, QWidget* parent) {
  QLabel* label = plainLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setProperty(style::kTextStyle, textStyle);
  label->setWordWrap(true);
  return label;
}

}  // namespace

SessionExpiredBanner::SessionExpiredBanner(HomeBanners& banners, QWidget* parent)
    : NoticeBanner(NoticeTone::error, Glyph::lock, parent), _banners(banners) {
  setObjectName(QStringLiteral("homeSessionExpiredBanner"));
  titleLabel()->setObjectName(QStringLiteral("homeSessionExpiredTitle"));
  bodyLabel()->setObjectName(QStringLiteral("homeSessionExpiredLine"));
  actionButton()->setObjectName(QStringLiteral("homeSessionExpiredSignIn"));
  setTitle(HomeBanners::kSessionTitle);
  setBody(HomeBanners::kSessionBody);
  setAction(HomeBanners::kSessionSignIn);
  // HomeBanners is the context object, so this connection ends as soon as either side is
  // destroyed.
  connect(this, &NoticeBanner::actionClicked, &_banners, [this] { _banners.signOut(); });
  connect(&_banners, &HomeBanners::changed, this, &SessionExpiredBanner::render);
  render();
}

void SessionExpiredBanner::render() { setActive(_banners.showsSessionExpired()); }

// No wording is set here apart from the cross's: text, action and whether the cross shows all
// depend on the state, so render() supplies them.
ReindexBanner::ReindexBanner(HomeBanners& banners, QWidget* parent)
    : NoticeBanner(NoticeTone::warning, Glyph::sparkle, parent), _banners(banners) {
  setObjectName(QStringLiteral("homeReindexBanner"));
  titleLabel()->setObjectName(QStringLiteral("homeReindexText"));
  actionButton()->setObjectName(QStringLiteral("homeReindexAction"));
  dismissButton()->setObjectName(QStringLiteral("homeReindexLater"));
  dismissButton()->setToolTip(HomeBanners::kReindexLater);
  // The cross carries no words of its own, so screen readers need this name.
  dismissButton()->setAccessibleName(HomeBanners::kReindexLater);
  connect(this, &NoticeBanner::dismissClicked, &_banners, &HomeBanners::dismissReindex);
  connect(this, &NoticeBanner::actionClicked, &_banners, &HomeBanners::runReindexAction);
  connect(&_banners, &HomeBanners::changed, this, &ReindexBanner::render);
  render();
}

void ReindexBanner::render() {
  // Read once, so that the words and the visibility come from the same state.
  const std::optional<ReindexBannerModel> model = _banners.reindexBanner();
  // All three values are set each time, since the last state's would otherwise remain: an upload
  // sets an empty action and no cross, and when it ends with 0 pending, "Clean up" and the cross
  // must come back. They are set before the banner becomes active, so it does not appear with old
  // words.
  if (model) {
    setTitle(model->text);
    setAction(model->action);
    setDismissible(model->dismissible);
  }
  setActive(model.has_value());
}

ResyncNotice::ResyncNotice(HomeBanners& banners, QWidget* parent)
    : NoticeBanner(NoticeTone::info, Glyph::cloudSync, parent), _banners(banners) {
  setObjectName(QStringLiteral("homeResyncNotice"));
  titleLabel()->setObjectName(QStringLiteral("homeResyncTitle"));
  bodyLabel()->setObjectName(QStringLiteral("homeResyncBody"));
  dismissButton()->setObjectName(QStringLiteral("homeResyncDismiss"));
  setTitle(HomeBanners::kResyncTitle);
  setBody(HomeBanners::kResyncBody);
  // The notice offers no action; closing it is the one step the user has.
  setDismissible(true);
  connect(this, &NoticeBanner::dismissClicked, &_banners, &HomeBanners::dismissResync);
  connect(&_banners, &HomeBanners::changed, this, &ResyncNotice::render);
  render();
}

// Until the notice is dismissed, every change signal queries the store here, so that query has to
// stay cheap.
void ResyncNotice::render() { setActive(_banners.showsResyncNotice()); }

NothingIndexedCard::NothingIndexedCard(HomeBanners& banners, QWidget* parent)
    : NoticeBanner(NoticeTone::info, Glyph::newFolder, parent), _banners(banners) {
  setObjectName(QStringLiteral("homeNothingIndexedCard"));
  titleLabel()->setObjectName(QStringLiteral("homeNothingIndexedText"));
  actionButton()->setObjectName(QStringLiteral("homeNothingIndexedAddFolders"));
  setAction(HomeBanners::kAddFolders);
  connect(this, &NoticeBanner::actionClicked, &_banners, &HomeBanners::addFolders);
  connect(&_banners, &HomeBanners::changed, this, &NothingIndexedCard::render);
  render();
}

void NothingIndexedCard::render() {
  const std::optional<QString> text = _banners.nothingIndexedText();
  // The sentence goes in the title because this card has no body. Without a sentence the old one
  // stays in the inactive card.
  if (text) setTitle(*text);
  setActive(text.has_value());
}

// `field` may be null and is not owned; when given, it must outlive this hint, which shows and
// hides it at each render.
EmptyLibraryHint::EmptyLibraryHint(HomeBanners& banners, QWidget* field, QWidget* parent)
    : QFrame(parent), _banners(banners), _field(field) {
  setObjectName(QStringLiteral("homeEmptyLibraryHint"));
  setProperty(style::kSurface, style::kOutlinedStrip);
  setFixedHeight(kHeight);
  auto* row = new QHBoxLayout(this);
  // With no top or bottom margin, a wrapped text has the whole fixed height of 56 pixels, and must
  // fit within it.
  row->setContentsMargins(16, 0, 16, 0);
  _text = bannerLabel(QString(), "homeEmptyLibraryHintText", style::kBodyLarge, this);
  _text->setProperty(style::kTone, style::kToneMuted);
  row->addWidget(_text, 1);
  connect(&_banners, &HomeBanners::changed, this, &EmptyLibraryHint::render);
  // This has to follow the creation of _text, which render() writes to. It may hide the field at
  // once.
  render();
}

void EmptyLibraryHint::render() {
  const std::optional<QString> hint = _banners.emptyLibraryHint();
  setVisible(hint.has_value());
  // Field and hint are exact opposites, so one of them fills the place. A visibility set on the
  // field elsewhere is overwritten at the next change.
  if (_field) _field->setVisible(!hint.has_value());
  if (hint) _text->setText(*hint);
}

PrivateModeButton::PrivateModeButton(HomeBanners& banners, QWidget* parent) : QToolButton(parent), _banners(banners) {
  setObjectName(QStringLiteral("homePrivateModeButton"));
  setAutoRaise(true);
  setIconSize(QSize(22, 22));
  // A 22 pixel icon in a 48 pixel square leaves 13 pixels on each side, so the area to click is
  // larger than the picture.
  setFixedSize(QSize(48, 48));
  // The lambda drops the returned task. A QCoro task starts at once and runs on without its
  // handle, so the password dialog is not cut short.
  connect(this, &QToolButton::clicked, &_banners, [this] { _banners.togglePrivateMode(); });
  connect(&_banners, &HomeBanners::changed, this, &PrivateModeButton::render);
  render();
}

void PrivateModeButton::render() {
  const bool on = _banners.privateMode();
  setIcon(on ? glyphIcon(Glyph::lockOpen, false, QPalette::Highlight) : glyphIcon(Glyph::lock));
  setToolTip(on ? HomeBanners::kUnlockTooltip : HomeBanners::kLockTooltip);
  // Keeps the state as a dynamic property, so it can be read from outside without comparing icons.
  setProperty("privateMode", on);
}

PrivateModeStrip::PrivateModeStrip(HomeBanners& banners, QWidget* parent) : QFrame(parent), _banners(banners) {
  setObjectName(QStringLiteral("homePrivateModeStrip"));
  setProperty(style::kSurface, style::kPrimaryContainer);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 6, 12, 6);
  row->setSpacing(8);
  row->addWidget(new GlyphLabel(Glyph::lock, 14, QPalette::WindowText, this));
  QLabel* text = bannerLabel(HomeBanners::kPrivateStrip, "homePrivateModeStripText", style::kBodySmall, this);
  row->addWidget(text, 1);
  connect(&_banners, &HomeBanners::changed, this, &PrivateModeStrip::render);
  render();
}

// Qt opens a parentless widget made visible as a window of its own, so the strip needs a parent
// before private mode can show it.
void PrivateModeStrip::render() { setVisible(_banners.privateMode()); }

}  // namespace zentu
