// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/notice_stack.h"

#include "app/widgets/notice_banner.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace zentu {

// Keeps the banners in the order they were added and works out what shows from that list and
// _expanded alone. Adding a banner, a change of its activity, a click on its expander and
// setExpanded all end in _arrange, which ranks the active banners, orders them in the layout and
// sets what is visible. The row starts hidden, since it holds no notice yet.
NoticeStack::NoticeStack(QWidget* parent) : QWidget(parent), _layout(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("noticeStack"));
  _layout->setContentsMargins(0, 0, 0, 0);
  _layout->setSpacing(6);
  hide();
}

NoticeStack::~NoticeStack() {
  // QWidget's destructor deletes the children after _notices is gone; a live destroyed handler
  // would then erase from a dead vector.
  for (NoticeBanner* notice : _notices) disconnect(notice, nullptr, this, nullptr);
}

void NoticeStack::add(NoticeBanner* notice) {
  notice->setParent(this);
  notice->setManaged(true);
  _notices.push_back(notice);
  _layout->addWidget(notice);
  connect(notice, &NoticeBanner::activeChanged, this, &NoticeStack::_arrange);
  connect(notice, &NoticeBanner::expanderClicked, this, [this] { setExpanded(!_expanded); });
  // The pointer is only compared here, as the banner is already being destroyed.
  connect(notice, &QObject::destroyed, this, [this, notice] { std::erase(_notices, notice); });
  _arrange();
}

void NoticeStack::setExpanded(bool expanded) {
  _expanded = expanded;
  _arrange();
}

std::vector<NoticeBanner*> NoticeStack::ranked() const {
  std::vector<NoticeBanner*> active;
  std::copy_if(_notices.begin(), _notices.end(), std::back_inserter(active),
               [](const NoticeBanner* notice) { return notice->active(); });
  // The sort must be stable, so that equal tones keep the order they were added in.
  std::stable_sort(active.begin(), active.end(),
                   [](const NoticeBanner* a, const NoticeBanner* b) { return a->tone() > b->tone(); });
  return active;
}

void NoticeStack::_arrange() {
  const std::vector<NoticeBanner*> shown = ranked();
  // One notice that says all in its line has nothing to open.
  const bool more = shown.size() > 1 || (!shown.empty() && !shown.front()->body().isEmpty());
  if (!more) _expanded = false;
  for (NoticeBanner* notice : _notices) {
    if (!notice->active()) {
      notice->hide();
      notice->setExpander(0, false, false);
    }
  }
  for (std::size_t i = 0; i < shown.size(); ++i) {
    NoticeBanner* notice = shown[i];
    // In rank order in the layout, so that the open row lists them as they rank.
    _layout->removeWidget(notice);
    // With an information notice added before an error, the error goes to 0 and the information to
    // 1.
    _layout->insertWidget(static_cast<int>(i), notice);
    notice->setCompact(!_expanded);
    const bool first = i == 0;
    notice->setExpander(static_cast<int>(shown.size()) - 1, _expanded, first && more);
    notice->setVisible(first || _expanded);
  }
  setVisible(!shown.empty());
}

}  // namespace zentu
