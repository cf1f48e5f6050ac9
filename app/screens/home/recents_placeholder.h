// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the recents section shows while its read is under way: two rows of empty tiles in the
// grid's shape and the theme's card colour, so that the page has its final layout at once and the
// items fill it in without an empty-library message first.

#include <QWidget>

namespace zentu {

class RecentsPlaceholder final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRows = 2;

  explicit RecentsPlaceholder(QWidget* parent = nullptr);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace zentu
