// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/home/home_top_bar.h"

#include "app/screens/home/home_controller.h"
#include "app/utils/style_roles.h"
#include "app/widgets/elided_label.h"
#include "app/widgets/glyph_icon.h"
#include "app/widgets/needs_account_note.h"
#include "app/widgets/plain_text.h"
#include "app/widgets/watcher_status_pill.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace zentu {
namespace {

QPushButton* makeButton(const char* name, const QString& text, const char* kind, Glyph glyph, QPalette::ColorRole role,
                        QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setProperty(style::kKind, kind);
  button->setIcon(glyphIcon(glyph, false, role));
  return button;
}

}  // namespace

HomeTopBar::HomeTopBar(HomeController& controller, QWidget* search, QWidget* mediaSwitch, QWidget* parent)
    : QWidget(parent), _controller(controller), _search(search), _switch(mediaSwitch) {
  setObjectName(QStringLiteral("homeTopBar"));
  auto* lines = new QVBoxLayout(this);
  lines->setContentsMargins(24, 12, 24, 8);
  lines->setSpacing(kSpacing);
  _firstLine = new QHBoxLayout;
  _firstLine->setSpacing(kSpacing);
  _secondLine = new QHBoxLayout;
  _secondLine->setSpacing(kSpacing);
  lines->addLayout(_firstLine);
  lines->addLayout(_secondLine);

  _titles = new QWidget(this);
  _titles->setObjectName(QStringLiteral("homeHeader"));
  auto* titles = new QVBoxLayout(_titles);
  titles->setContentsMargins(0, 0, 0, 0);
  titles->setSpacing(2);
  _headline = new ElidedLabel(_titles);
  _headline->setObjectName(QStringLiteral("homeHeaderTitle"));
  _headline->setProperty(style::kTextStyle, style::kTitleSmall);
  _subtitle = plainLabel(QString(), _titles);
  _subtitle->setObjectName(QStringLiteral("homeHeaderSubtitle"));
  _subtitle->setProperty(style::kTextStyle, style::kBodyMedium);
  _subtitle->setProperty(style::kTone, style::kToneMuted);
  // Under a headline cut to its room, the subtitle takes lines rather than widening the bar.
  _subtitle->setWordWrap(true);
  _uploadNeedsAccount = needsAccountNote(_controller.account(), kNeedsAccountOpenSettings, _titles);
  titles->addWidget(_headline);
  titles->addWidget(_subtitle);
  titles->addWidget(_uploadNeedsAccount);

  _search->setParent(this);
  _search->setFixedHeight(kControlHeight);
  _switch->setParent(this);
  _pill = new WatcherStatusPill(_controller.pill(), this);

  _buttons = new QWidget(this);
  auto* buttons = new QHBoxLayout(_buttons);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(kSpacing);
  _addFolder = makeButton("homeAddFolderButton", QStringLiteral("Add a folder"), style::kFilled, Glyph::newFolder,
                          QPalette::HighlightedText, _buttons);
  _cancelScan = makeButton("homeCancelScanButton", QStringLiteral("Cancel"), style::kOutlined, Glyph::stop,
                           QPalette::ButtonText, _buttons);
  _cancelUpload = makeButton("homeCancelUploadButton", QStringLiteral("Cancel upload"), style::kOutlined, Glyph::stop,
                             QPalette::ButtonText, _buttons);
  _uploadPending = makeButton("homeUploadPendingButton", QString(), style::kTonal, Glyph::upload, QPalette::ButtonText, _buttons);
  _startScan = makeButton("homeStartScanButton", QStringLiteral("Start scan"), style::kFilled, Glyph::play,
                          QPalette::HighlightedText, _buttons);
  for (QPushButton* button : {_addFolder, _cancelScan, _cancelUpload, _uploadPending, _startScan}) buttons->addWidget(button);
  // The pill and the buttons keep their own width: room the hidden field leaves (a library with
  // nothing in it) goes to the headline, not into one long button.
  _buttons->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  _pill->setSizePolicy(QSizePolicy::Maximum, _pill->sizePolicy().verticalPolicy());

  connect(_cancelScan, &QPushButton::clicked, &_controller, &HomeController::cancelScan);
  connect(_cancelUpload, &QPushButton::clicked, &_controller, &HomeController::cancelUpload);
  connect(_uploadPending, &QPushButton::clicked, &_controller, &HomeController::triggerUpload);
  connect(_startScan, &QPushButton::clicked, &_controller, &HomeController::startScan);
  connect(_addFolder, &QPushButton::clicked, &_controller, &HomeController::addFolder);
  sync();
}

void HomeTopBar::setLock(QWidget* lock) {
  _lock = lock;
  _lock->setParent(this);
  _lock->setFixedSize(kControlHeight, kControlHeight);
  _arranged = false;
  _arrange();
}

void HomeTopBar::sync() {
  const HomeHeaderModel header = _controller.header();
  _headline->setFullText(header.title);
  _subtitle->setText(header.subtitle.value_or(QString()));
  _subtitle->setVisible(header.subtitle.has_value() && !_pageEmptyState);
  _cancelScan->setVisible(header.showCancelScan);
  _cancelUpload->setVisible(header.showCancelUpload);
  _uploadPending->setVisible(header.pendingButtonText.has_value());
  _uploadPending->setText(header.pendingButtonText.value_or(QString()));
  _uploadPending->setEnabled(header.pendingButtonEnabled);
  _uploadNeedsAccount->setVisible(header.uploadNeedsAccount);
  _startScan->setVisible(header.showStartScan);
  _startScan->setEnabled(header.startScanEnabled);
  _addFolder->setVisible(header.showAddFolder && !_pageEmptyState);
  _addFolder->setEnabled(header.addFolderEnabled);
  _pill->setVisible(!_pageEmptyState);
  _arrange();
}

void HomeTopBar::setPageEmptyState(bool shown) {
  if (shown == _pageEmptyState) return;
  _pageEmptyState = shown;
  sync();
}

bool HomeTopBar::event(QEvent* event) {
  // A part's width changed (a button shown, the pill's text) or the bar's own: the lines are
  // chosen again before the layout places the parts.
  if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize) _arrange();
  return QWidget::event(event);
}

int HomeTopBar::_oneLineWidth() const {
  const QMargins margins = layout()->contentsMargins();
  int width = margins.left() + margins.right();
  int parts = 0;
  const auto add = [&](const QWidget* part, int least) {
    if (part == nullptr || part->isHidden()) return;
    width += least;
    ++parts;
  };
  // The headline whole: cut on one line, it hid the figures a user reads it for ("… across 2 f…");
  // the second line gives it room.
  add(_titles, std::max(_headline->sizeHint().width(), kLeastHeadline));
  add(_search, kLeastField);
  add(_switch, _switch->sizeHint().width());
  add(_lock, kControlHeight);
  add(_pill, _pill->sizeHint().width());
  add(_buttons, _buttons->sizeHint().width());
  return width + std::max(0, parts - 1) * kSpacing;
}

void HomeTopBar::_arrange() {
  const bool oneLine = width() >= _oneLineWidth();
  // On one line the headline is whole (the line is chosen so): the field beside it takes only
  // the room left, also when the headline's words change while the line stays.
  _titles->setMinimumWidth(oneLine ? _headline->sizeHint().width() : 0);
  if (_arranged && oneLine == _oneLine) return;
  _arranged = true;
  _oneLine = oneLine;
  for (QWidget* part : {_titles, _search, _switch, _lock, static_cast<QWidget*>(_pill), _buttons}) {
    if (part == nullptr) continue;
    _firstLine->removeWidget(part);
    _secondLine->removeWidget(part);
  }
  QBoxLayout* fieldLine = oneLine ? _firstLine : _secondLine;
  // On one line the headline takes its whole width while there is room and gives way to the
  // field's least; on two it has the first line to itself.
  _firstLine->addWidget(_titles, oneLine ? 0 : 1, Qt::AlignVCenter);
  fieldLine->addWidget(_search, 1, Qt::AlignVCenter);
  fieldLine->addWidget(_switch, 0, Qt::AlignVCenter);
  if (_lock != nullptr) fieldLine->addWidget(_lock, 0, Qt::AlignVCenter);
  _firstLine->addWidget(_pill, 0, Qt::AlignVCenter);
  _firstLine->addWidget(_buttons, 0, Qt::AlignVCenter);
  _search->setMinimumWidth(oneLine ? kLeastField : 0);
}

}  // namespace zentu
