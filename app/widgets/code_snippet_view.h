// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A configuration snippet to read and select: monospace at 12 pixels with a line height of
// 1.4, each line kept whole (a line break inside a JSON string would make the snippet look
// broken), scrolling sideways when a line is wider than the view. As tall as its lines.

#include <QScrollArea>
#include <QString>

class QLabel;

namespace zentu {

class CodeSnippetView : public QScrollArea {
 public:
  static constexpr int kPixelSize = 12;
  static constexpr int kLineHeightPercent = 140;

  explicit CodeSnippetView(QWidget* parent = nullptr);

  void setSnippet(const QString& snippet);
  const QString& snippet() const { return _snippet; }
  // The label that shows the snippet, for its font and layout.
  QLabel* label() const { return _label; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Room for the lines, and for the sideways scroll bar while one is needed.
  void _fitHeight();

  QString _snippet;
  QLabel* _label;
};

}  // namespace zentu
