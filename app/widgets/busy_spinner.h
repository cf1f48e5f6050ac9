// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A small turning arc that says work is under way: on its own as a widget, or as the icon of a
// button whose text names the work ("Stop checking"). Drawn in the palette's colours at paint
// time; it turns only while shown or running, so a hidden one costs nothing.

#include <QIcon>
#include <QObject>
#include <QTimer>
#include <QWidget>

class QAbstractButton;

namespace zentu {

class BusySpinner : public QWidget {
 public:
  // side: the square it fills; the arc is drawn with a stroke of 2 in the highlight colour.
  explicit BusySpinner(int side, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QTimer _turn;
  int _angle = 90;
};

// While running, the button's icon is a turning arc in the button's text colour; stopped, the
// button has the icon it had before.
class ButtonBusyIcon : public QObject {
 public:
  explicit ButtonBusyIcon(QAbstractButton* button);

  void setRunning(bool running);
  bool running() const { return _turn.isActive(); }

 private:
  void _showFrame();

  QAbstractButton* _button;
  QIcon _idleIcon;
  QTimer _turn;
  int _angle = 90;
};

}  // namespace zentu
