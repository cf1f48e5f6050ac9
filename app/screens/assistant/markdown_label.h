// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A Markdown text shown as rich text, wrapped and selectable; its links are shown, not opened.
//
// A wrapped rich-text label lays its whole document out again for every width it is asked its
// height at, and a page in a scroll area asks at two widths in turn (with and without the scroll
// bar) each time anything on it changes: the reference's cards, added a turn each, laid every
// card before them out again, twice. This label keeps the heights it measured until its font,
// style or margins change; its text is set once, when it is made.

#include <QHash>
#include <QLabel>

namespace zentu {

class MarkdownLabel final : public QLabel {
 public:
  MarkdownLabel(const QString& markdown, QWidget* parent);

  int heightForWidth(int width) const override;

 protected:
  bool event(QEvent* event) override;

 private:
  mutable QHash<int, int> _heights;
};

}  // namespace zentu
