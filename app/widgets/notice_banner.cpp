// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/notice_banner.h"

#include "app/utils/style_roles.h"
#include "app/widgets/plain_text.h"

#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace zentu {
namespace {

// Builds a toned notice row and switches it between a full and a compact form. The title and body
// labels hold the source text; _layOut joins them into a third label and shows either the pair or
// the joined line, so a change of title, body or form runs it again. The progress bar lies outside
// the layout and is positioned by hand. Clicks are only passed on as signals: the banner does not
// hide or expand itself in response. A change of tone or activity is announced through
// activeChanged.
constexpr int kIconSize = 20;
constexpr int kProgressSteps = 1000;
constexpr int kProgressHeight = 3;
// Compact: one 28-pixel row (the action's height) between 6-pixel margins, 40 pixels in all, or a
// second line of text where the window is too narrow for the first.
constexpr int kCompactMarginY = 6;
constexpr int kFullMarginY = 12;

// The button has no text at this point, so the tip doubles as its accessible name.
QToolButton* iconButton(Glyph glyph, const QString& tip, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(glyphIcon(glyph));
  button->setIconSize(QSize(16, 16));
  button->setToolTip(tip);
  button->setAccessibleName(tip);
  button->setAutoRaise(true);
  return button;
}

}  // namespace

const char* noticeSurface(NoticeTone tone) {
  switch (tone) {
    case NoticeTone::warning: return style::kNoticeWarning;
    case NoticeTone::error: return style::kNoticeError;
    // Info leaves the switch for the final return, which also serves a value outside the enum.
    case NoticeTone::info: break;
  }
  return style::kNoticeInfo;
}

NoticeBanner::NoticeBanner(NoticeTone tone, Glyph glyph, QWidget* parent)
    : QFrame(parent),
      _tone(tone),
      _icon(new GlyphLabel(glyph, kIconSize, QPalette::WindowText, this)),
      _title(plainLabel(QString(), this)),
      _body(plainLabel(QString(), this)),
      _line(plainLabel(QString(), this)),
      _action(new QPushButton(this)),
      _expander(iconButton(Glyph::expandMore, QStringLiteral("Show all notices"), this)),
      _dismiss(iconButton(Glyph::close, QStringLiteral("Dismiss"), this)),
      _progress(new QProgressBar(this)) {
  setProperty(style::kSurface, noticeSurface(tone));
  _icon->setProperty(style::kNoticeIcon, true);
  _title->setProperty(style::kTextStyle, style::kTitleSmall);
  _title->setWordWrap(true);
  _body->setProperty(style::kTextStyle, style::kBodyMedium);
  _body->setProperty(style::kTone, style::kToneMuted);
  _body->setWordWrap(true);
  _body->hide();
  _line->setObjectName(QStringLiteral("noticeLine"));
  _line->setProperty(style::kTextStyle, style::kBodyMedium);
  _line->setWordWrap(true);
  _line->hide();
  _action->setAutoDefault(false);
  _action->hide();
  _expander->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  _expander->setLayoutDirection(Qt::RightToLeft);  // the count, then the chevron
  _expander->hide();
  _dismiss->hide();
  _progress->setRange(0, kProgressSteps);
  _progress->setTextVisible(false);
  _progress->hide();

  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(2);
  texts->addWidget(_title);
  texts->addWidget(_body);
  texts->addWidget(_line);
  auto* row = new QHBoxLayout(this);
  row->setSpacing(12);
  // Centred on the text however many lines it runs to.
  row->addWidget(_icon, 0, Qt::AlignVCenter);
  row->addLayout(texts, 1);
  row->addWidget(_action, 0, Qt::AlignVCenter);
  row->addWidget(_expander, 0, Qt::AlignVCenter);
  row->addWidget(_dismiss, 0, Qt::AlignVCenter);
  // Must follow the creation of the row, because _layOut sets the margins on the installed layout.
  _layOut();

  connect(_action, &QPushButton::clicked, this, &NoticeBanner::actionClicked);
  connect(_dismiss, &QToolButton::clicked, this, &NoticeBanner::dismissClicked);
  connect(_expander, &QToolButton::clicked, this, &NoticeBanner::expanderClicked);
  // Matches _active, which starts false; otherwise the banner would appear along with its parent.
  QFrame::setVisible(false);
}

void NoticeBanner::setTone(NoticeTone tone) {
  if (tone == _tone) return;
  _tone = tone;
  // Changing the property does not restyle a widget that is already polished, hence the repolish
  // after it.
  setProperty(style::kSurface, noticeSurface(tone));
  _repolish();
  emit activeChanged();  // a stack ranks by tone
}

// The cast holds because the constructor stores a GlyphLabel in _icon.
Glyph NoticeBanner::glyph() const { return static_cast<GlyphLabel*>(_icon)->glyph(); }

void NoticeBanner::setTitle(const QString& title) {
  _title->setText(title);
  _layOut();
}

QString NoticeBanner::title() const { return _title->text(); }

void NoticeBanner::setBody(const QString& body) {
  _body->setText(body);
  _layOut();
}

QString NoticeBanner::body() const { return _body->text(); }

void NoticeBanner::setAction(const QString& text) {
  _action->setText(text);
  _action->setVisible(!text.isEmpty());
}

void NoticeBanner::setDismissible(bool dismissible) { _dismiss->setVisible(dismissible); }

void NoticeBanner::setProgress(std::optional<double> fraction) {
  _progress->setVisible(fraction.has_value());
  // The fraction is clamped before scaling: 0.256 becomes step 256, 1.7 becomes 1000, and no value
  // resets the bar to 0.
  _progress->setValue(static_cast<int>(std::lround(std::clamp(fraction.value_or(0.0), 0.0, 1.0) * kProgressSteps)));
  // Comes after setVisible, since placing does nothing while the bar is hidden.
  _placeProgress();
}

void NoticeBanner::setActive(bool active) {
  // Runs before the equality check, so a repeated call still restores the visibility of an
  // unmanaged banner. A managed one only records the state and signals it.
  if (!_managed) setVisible(active);
  if (active == _active) return;
  _active = active;
  emit activeChanged();
}

void NoticeBanner::setCompact(bool compact) {
  if (compact == _compact) return;
  _compact = compact;
  _layOut();
}

void NoticeBanner::setExpander(int others, bool expanded, bool shown) {
  _expander->setVisible(shown);
  _expander->setIcon(glyphIcon(expanded ? Glyph::expandLess : Glyph::expandMore));
  // With three others, the collapsed notice reads "+3"; expanded, or with none, only the chevron
  // remains.
  _expander->setText(others > 0 && !expanded ? QStringLiteral("+%1").arg(others) : QString());
  const QString tip = expanded ? QStringLiteral("Show less") : QStringLiteral("Show all notices");
  _expander->setToolTip(tip);
  _expander->setAccessibleName(tip);
}

void NoticeBanner::_layOut() {
  const QString body = _body->text();
  _title->setVisible(!_compact);
  _body->setVisible(!_compact && !body.isEmpty());
  _line->setVisible(_compact);
  // Kept current in the full form too. Title "Offline" and body "Changes wait" give "Offline ·
  // Changes wait"; an empty body adds no separator.
  _line->setText(body.isEmpty() ? _title->text() : _title->text() + QStringLiteral(" \u00b7 ") + body);
  const int marginY = _compact ? kCompactMarginY : kFullMarginY;
  layout()->setContentsMargins(16, marginY, 8, marginY);
}

void NoticeBanner::_repolish() {
  // The children are restyled as well, because style rules for them can depend on the surface of
  // the banner around them.
  for (QWidget* widget : findChildren<QWidget*>()) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
  }
  style()->unpolish(this);
  style()->polish(this);
  update();
}

void NoticeBanner::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  // No layout manages the bar, so a new size has to move it explicitly.
  _placeProgress();
}

// Along the bottom edge inside the rounded corners, over the row rather than in it: the line
// costs the notice no height.
void NoticeBanner::_placeProgress() {
  // isHidden() reflects the bar's own flag, so it is still placed while the banner itself is not
  // yet on screen.
  if (_progress->isHidden()) return;
  constexpr int inset = 12;
  // A banner 400 wide and 64 high puts the bar at x 12, y 59, 376 wide; under 24 pixels the width
  // stops at 0 rather than going negative.
  _progress->setGeometry(inset, height() - kProgressHeight - 2, std::max(0, width() - 2 * inset), kProgressHeight);
  _progress->raise();
}

}  // namespace zentu
