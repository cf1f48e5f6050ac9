// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A list row that opens something: a leading icon, a title in the large body style with a
// subtitle under it in the small muted style that other rows use, and a chevron at the trailing
// edge. It is a button: a click, Space or Enter opens it; it shows hover, press and focus; and
// assistive technology reads the title as its name and the subtitle as its description.

#include "app/widgets/glyph_icon.h"

#include <QAbstractButton>

class QLabel;

namespace zentu {

class ListRowButton : public QAbstractButton {
  Q_OBJECT

 public:
  // The labels are named "<name>Title" and "<name>Subtitle", the leading icon "<name>Icon".
  ListRowButton(Glyph icon, const QString& title, const QString& subtitle, const QString& name,
                QWidget* parent = nullptr);

  QLabel* titleLabel() const { return _title; }
  QLabel* subtitleLabel() const { return _subtitle; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QLabel* _title;
  QLabel* _subtitle;
};

}  // namespace zentu
