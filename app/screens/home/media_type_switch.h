// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The All / Photos / Videos switch of Home: three compact segments, as wide as their words,
// exactly one chosen, no check mark.
// Choosing another segment reports its value ("all", "photos", "videos").

#include <QWidget>

class QButtonGroup;
class QPushButton;

namespace zentu {

class MediaTypeSwitch : public QWidget {
  Q_OBJECT
 public:
  explicit MediaTypeSwitch(QWidget* parent = nullptr);

  // Shows `value` as chosen without reporting it.
  void setValue(const QString& value);
  QString value() const;
  QPushButton* segment(const QString& value) const;

 Q_SIGNALS:
  void chosen(const QString& value);

 private:
  QButtonGroup* _group;
};

}  // namespace zentu
