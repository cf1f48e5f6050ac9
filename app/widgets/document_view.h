// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A read-only view of a Markdown document installed with the program (the privacy policy, the
// terms of service): rendered, not shown as markup, at a line height of 1.4 with room above
// each heading and after each paragraph, its text selectable. Links are shown and followed by
// nobody: a click on one only emits anchorClicked, and the owner decides what it opens. Nothing
// the document names is ever loaded (no image, no style sheet, no file), so showing a document
// reaches nothing outside it.

#include <QTextBrowser>

namespace zentu {

class DocumentView final : public QTextBrowser {
  Q_OBJECT

 public:
  explicit DocumentView(QWidget* parent = nullptr);

  // Shows `markdown` from its top, spaced for the view's font as its style sets it.
  void showMarkdown(const QString& markdown);

 protected:
  QVariant loadResource(int type, const QUrl& name) override;
  void changeEvent(QEvent* event) override;

 private:
  void _colourLinks();
};

}  // namespace zentu
