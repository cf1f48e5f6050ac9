// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A one-line label of outside text (shown as plain text) that cuts its text with an ellipsis when
// it is too narrow for it, instead of widening what holds it: it asks for the whole text's width
// and takes any. The whole text stays its tooltip.

#include <QLabel>

#include <optional>

namespace zentu {

class ElidedLabel final : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  void setFullText(const QString& text);
  const QString& fullText() const { return _full; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void _elide();

  QString _full;
  // The whole text's width in the label's font, once measured; the width it was last cut for.
  mutable std::optional<int> _fullWidth;
  std::optional<int> _elidedAt;
};

}  // namespace zentu
