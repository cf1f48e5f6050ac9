// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/dialog_sheet.h"

#include "app/widgets/dialog_fit.h"

#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <cmath>

namespace zentu {
namespace {

QPainterPath sheetOutline(const QRectF& rect) {
  QPainterPath path;
  path.addRoundedRect(rect, kSheetRadius, kSheetRadius);
  return path;
}

// Gives a dialog its outline and keeps it centred on its host. Owned by the dialog.
class SheetPlacement final : public QObject {
 public:
  static inline const QString kName = QStringLiteral("dialogSheet");

  SheetPlacement(QDialog* dialog, QWidget* host) : QObject(dialog), _dialog(dialog), _host(host) {
    setObjectName(kName);
    dialog->installEventFilter(this);
    if (host) host->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == _dialog) {
      switch (event->type()) {
        case QEvent::Paint:
          // Painted before the dialog's own paint event and its children: over the background
          // Qt has filled in, under everything the dialog holds.
          _paintOutline();
          break;
        case QEvent::Resize:
          _cut();
          _place();
          break;
        case QEvent::Show:
          _place();
          break;
        default:
          break;
      }
    } else if (_host && watched == _host.data()) {
      if (event->type() == QEvent::Resize) {
        // A smaller window leaves the sheet less room; fitting again keeps it inside.
        fitDialogToContent(_dialog);
        _place();
      } else if (event->type() == QEvent::Move) {
        _place();
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void _place() {
    if (!_host) return;
    const QPoint hostAt = _host->mapToGlobal(QPoint(0, 0));
    _dialog->move(hostAt.x() + (_host->width() - _dialog->width()) / 2,
                  hostAt.y() + (_host->height() - _dialog->height()) / 2);
  }

  // The window has no partial pixels at its edge: the corners outside the rounded outline are
  // cut away, and the stepped edge that leaves shows the outline's colour (_paintOutline).
  void _cut() { _dialog->setMask(QRegion(sheetOutline(QRectF(_dialog->rect())).toFillPolygon().toPolygon())); }

  void _paintOutline() {
    QPainter painter(_dialog);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor edge = _dialog->palette().color(QPalette::Mid);
    painter.fillRect(_dialog->rect(), edge);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(_dialog->palette().color(_dialog->backgroundRole()));
    painter.drawPath(sheetOutline(QRectF(_dialog->rect()).adjusted(0.5, 0.5, -0.5, -0.5)));
  }

  QDialog* _dialog;
  QPointer<QWidget> _host;
};

}  // namespace

void makeSheet(QDialog* dialog, QWidget* host) {
  if (dialog->findChild<QObject*>(SheetPlacement::kName, Qt::FindDirectChildrenOnly)) return;
  // Still a dialog (a transient of its parent's window, modal where asked), only undecorated:
  // the window manager draws no title bar and no buttons of its own around it.
  dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  new SheetPlacement(dialog, host);
}

// ---- DialogScrim

DialogScrim::DialogScrim(QWidget* host, QDialog* dialog, bool closesOnPress)
    : QWidget(host), _dialog(dialog), _closesOnPress(closesOnPress) {
  setObjectName(QStringLiteral("dialogScrim"));
  setFocusPolicy(Qt::StrongFocus);
  setGeometry(host->rect());
  host->installEventFilter(this);
  _previousFocus = host->focusWidget();
  show();
  raise();
  // Keys typed into the window while the sheet is open land here and go no further.
  setFocus(Qt::OtherFocusReason);
}

DialogScrim::~DialogScrim() {
  if (_previousFocus) _previousFocus->setFocus(Qt::OtherFocusReason);
}

bool DialogScrim::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    raise();
  }
  return QWidget::eventFilter(watched, event);
}

void DialogScrim::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (_closesOnPress && _dialog) _dialog->reject();
}

void DialogScrim::keyPressEvent(QKeyEvent* event) { event->accept(); }

void DialogScrim::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const bool darkPage = palette().color(QPalette::Window).lightness() < 128;
  const double opacity = darkPage ? kDarkScrimOpacity : kScrimOpacity;
  painter.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(std::lround(255 * opacity))));
}

}  // namespace zentu
