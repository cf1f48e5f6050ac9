#include "app/screens/home/home_banners_view.h"

#include "app/screens/home/home_banners.h"
#include "app/utils/style_roles.h"
#include "app/widgets/palette_rich_label.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/plain_text.h"

#include <QHBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zentu {
namespace {

QLabel* bannerLabel(const QString& text, const char* name, const char* textStyle, QWidget* parent) {
  QLabel* label = plainLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setProperty(style::kTextStyle, textStyle);
  label->setWordWrap(true);
  return label;
}

QPushButton* bannerButton(const QString& text, const char* name, const char* kind, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setProperty(style::kKind, kind);
  return button;
}

// "Sign in again" as an underlined semi-bold link in the banner's own text colour, then the rest
// of the sentence. Our own fixed words: the link is markup of ours, never outside text. The
// colour is read from the palette the theme gives the label, again whenever it changes.
QLabel* sessionLinkLabel(QWidget* parent) {
  auto* label = new PaletteRichLabel(
      [](const QPalette& palette) {
        return QStringLiteral("<a href=\"signin\" style=\"color: %1; font-weight: 600;\">%2</a>%3")
            .arg(palette.color(QPalette::WindowText).name(), HomeBanners::kSessionLink.toHtmlEscaped(),
                 HomeBanners::kSessionTail.toHtmlEscaped());
      },
      parent);
  label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  label->setCursor(Qt::PointingHandCursor);
  label->setWordWrap(true);
  return label;
}

}  // namespace

SessionExpiredBanner::SessionExpiredBanner(HomeBanners& banners, QWidget* parent)
    : QFrame(parent), _banners(banners) {
  setObjectName(QStringLiteral("homeSessionExpiredBanner"));
  setProperty(style::kSurface, style::kErrorContainer);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 12, 16, 12);
  row->setSpacing(12);
  row->addWidget(new GlyphLabel(Glyph::lock, 20, QPalette::WindowText, this), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  texts->addWidget(bannerLabel(HomeBanners::kSessionTitle, "homeSessionExpiredTitle", style::kTitleSmall, this));
  QLabel* line = sessionLinkLabel(this);
  line->setObjectName(QStringLiteral("homeSessionExpiredLine"));
  line->setProperty(style::kTextStyle, style::kBodyMedium);
  texts->addWidget(line);
  row->addLayout(texts, 1);
  QPushButton* button = bannerButton(HomeBanners::kSessionLink, "homeSessionExpiredSignIn", style::kTonal, this);
  row->addWidget(button, 0, Qt::AlignVCenter);
  connect(line, &QLabel::linkActivated, &_banners, [this] { _banners.signOut(); });
  connect(button, &QPushButton::clicked, &_banners, [this] { _banners.signOut(); });
  connect(&_banners, &HomeBanners::changed, this, &SessionExpiredBanner::render);
  render();
}

void SessionExpiredBanner::render() { setVisible(_banners.showsSessionExpired()); }

ReindexBanner::ReindexBanner(HomeBanners& banners, QWidget* parent) : QFrame(parent), _banners(banners) {
  setObjectName(QStringLiteral("homeReindexBanner"));
  setProperty(style::kSurface, style::kTertiaryContainer);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 12, 16, 12);
  row->setSpacing(12);
  row->addWidget(new GlyphLabel(Glyph::sparkle, 20, QPalette::WindowText, this), 0, Qt::AlignTop);
  _text = bannerLabel(QString(), "homeReindexText", style::kBodyMedium, this);
  row->addWidget(_text, 1);
  _later = bannerButton(HomeBanners::kReindexLater, "homeReindexLater", style::kText, this);
  _reindex = bannerButton(HomeBanners::kReindexStart, "homeReindexStart", style::kTonal, this);
  _cleanUp = bannerButton(HomeBanners::kReindexCleanUp, "homeReindexCleanUp", style::kTonal, this);
  row->addWidget(_later);
  row->addWidget(_reindex);
  row->addWidget(_cleanUp);
  connect(_later, &QPushButton::clicked, &_banners, &HomeBanners::dismissReindex);
  connect(_reindex, &QPushButton::clicked, &_banners, &HomeBanners::reindex);
  connect(_cleanUp, &QPushButton::clicked, &_banners, &HomeBanners::cleanUpOldIndex);
  connect(&_banners, &HomeBanners::changed, this, &ReindexBanner::render);
  render();
}

void ReindexBanner::render() {
  const std::optional<ReindexBannerModel> model = _banners.reindexBanner();
  setVisible(model.has_value());
  if (!model) return;
  _text->setText(model->text);
  _later->setVisible(model->showsButtons);
  _reindex->setVisible(model->showsReindex);
  _cleanUp->setVisible(model->showsCleanUp);
}

ResyncNotice::ResyncNotice(HomeBanners& banners, QWidget* parent) : QFrame(parent), _banners(banners) {
  setObjectName(QStringLiteral("homeResyncNotice"));
  setProperty(style::kSurface, style::kContainerHighest);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 12, 8, 12);
  row->setSpacing(12);
  row->addWidget(new GlyphLabel(Glyph::cloudSync, 20, QPalette::Highlight, this), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  texts->addWidget(bannerLabel(HomeBanners::kResyncTitle, "homeResyncTitle", style::kTitleSmall, this));
  QLabel* body = bannerLabel(HomeBanners::kResyncBody, "homeResyncBody", style::kBodySmall, this);
  body->setProperty(style::kTone, style::kToneMuted);
  texts->addWidget(body);
  row->addLayout(texts, 1);
  auto* close = new QToolButton(this);
  close->setObjectName(QStringLiteral("homeResyncDismiss"));
  close->setIcon(glyphIcon(Glyph::close));
  close->setIconSize(QSize(16, 16));
  close->setToolTip(QStringLiteral("Dismiss"));
  close->setAutoRaise(true);
  row->addWidget(close, 0, Qt::AlignTop);
  connect(close, &QToolButton::clicked, &_banners, &HomeBanners::dismissResync);
  connect(&_banners, &HomeBanners::changed, this, &ResyncNotice::render);
  render();
}

void ResyncNotice::render() { setVisible(_banners.showsResyncNotice()); }

NothingIndexedCard::NothingIndexedCard(HomeBanners& banners, QWidget* parent) : QFrame(parent), _banners(banners) {
  setObjectName(QStringLiteral("homeNothingIndexedCard"));
  setProperty(style::kSurface, style::kContainerHighest);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 14, 16, 14);
  column->setSpacing(10);
  _text = bannerLabel(QString(), "homeNothingIndexedText", style::kBodyMedium, this);
  column->addWidget(_text);
  auto* add = new QPushButton(glyphIcon(Glyph::newFolder), QStringLiteral("Add folders"), this);
  add->setObjectName(QStringLiteral("homeNothingIndexedAddFolders"));
  add->setProperty(style::kKind, style::kOutlined);
  column->addWidget(add, 0, Qt::AlignLeft);
  connect(add, &QPushButton::clicked, &_banners, &HomeBanners::addFolders);
  connect(&_banners, &HomeBanners::changed, this, &NothingIndexedCard::render);
  render();
}

void NothingIndexedCard::render() {
  const std::optional<QString> text = _banners.nothingIndexedText();
  setVisible(text.has_value());
  if (text) _text->setText(*text);
}

EmptyLibraryHint::EmptyLibraryHint(HomeBanners& banners, QWidget* field, QWidget* parent)
    : QFrame(parent), _banners(banners), _field(field) {
  setObjectName(QStringLiteral("homeEmptyLibraryHint"));
  setProperty(style::kSurface, style::kOutlinedStrip);
  setFixedHeight(kHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 0, 16, 0);
  _text = bannerLabel(QString(), "homeEmptyLibraryHintText", style::kBodyLarge, this);
  _text->setProperty(style::kTone, style::kToneMuted);
  row->addWidget(_text, 1);
  connect(&_banners, &HomeBanners::changed, this, &EmptyLibraryHint::render);
  render();
}

void EmptyLibraryHint::render() {
  const std::optional<QString> hint = _banners.emptyLibraryHint();
  setVisible(hint.has_value());
  if (_field) _field->setVisible(!hint.has_value());
  if (hint) _text->setText(*hint);
}

PrivateModeButton::PrivateModeButton(HomeBanners& banners, QWidget* parent) : QToolButton(parent), _banners(banners) {
  setObjectName(QStringLiteral("homePrivateModeButton"));
  setAutoRaise(true);
  setIconSize(QSize(22, 22));
  setFixedSize(QSize(48, 48));
  connect(this, &QToolButton::clicked, &_banners, [this] { _banners.togglePrivateMode(); });
  connect(&_banners, &HomeBanners::changed, this, &PrivateModeButton::render);
  render();
}

void PrivateModeButton::render() {
  const bool on = _banners.privateMode();
  setIcon(on ? glyphIcon(Glyph::lockOpen, false, QPalette::Highlight) : glyphIcon(Glyph::lock));
  setToolTip(on ? HomeBanners::kUnlockTooltip : HomeBanners::kLockTooltip);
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

void PrivateModeStrip::render() { setVisible(_banners.privateMode()); }

}  // namespace zentu
