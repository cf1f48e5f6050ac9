// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The notices of a page in one slim row: of the active notices the most important shows as one
// line (errors before warnings before information; among equals, the one added first), with a
// "+N" and a chevron that open the row to show every notice whole, in the same order. A page's
// notices so take the height of one line however many there are, until the user asks for more.

#include <QWidget>

#include <vector>

class QVBoxLayout;

namespace zentu {

class NoticeBanner;

class NoticeStack : public QWidget {
  Q_OBJECT
 public:
  explicit NoticeStack(QWidget* parent = nullptr);
  // The notices, its children, are deleted after this part of the row is gone: they must no
  // longer tell it of their end.
  ~NoticeStack() override;

  // Takes `notice` into the row (and as a child); it ranks after the notices of its tone added
  // before it.
  void add(NoticeBanner* notice);

  bool expanded() const { return _expanded; }
  void setExpanded(bool expanded);
  // The active notices, most important first.
  std::vector<NoticeBanner*> ranked() const;

 private:
  void _arrange();

  QVBoxLayout* _layout;
  std::vector<NoticeBanner*> _notices;
  bool _expanded = false;
};

}  // namespace zentu
