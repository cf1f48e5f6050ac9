#include "app/widgets/dialog_runner.h"

#include "app/widgets/dialog_fit.h"

#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include <qcoro/qcorosignal.h>

#include <optional>

namespace zentu {
namespace {

// Turns a dialog's ending into one answer, also when the dialog is destroyed without finishing
// (its window went away). Owned by the waiting coroutine, so the awaited object outlives the
// wait whatever happens to the dialog.
class DialogOutcome final : public QObject {
  Q_OBJECT

 public:
  explicit DialogOutcome(QDialog* dialog) {
    connect(dialog, &QDialog::finished, this, [this](int result) { _settle(result == QDialog::Accepted); });
    connect(dialog, &QObject::destroyed, this, [this] { _settle(false); });
  }

 Q_SIGNALS:
  void settled(bool accepted);

 private:
  void _settle(bool accepted) {
    // Finishing and then being destroyed must not resume the waiting coroutine twice.
    if (_done) return;
    _done = true;
    emit settled(accepted);
  }

  bool _done = false;
};

}  // namespace

QCoro::Task<bool> runDialog(QDialog* dialog, OutsideClick outside) {
  QPointer<QDialog> watched(dialog);
  DialogOutcome outcome(dialog);
  QWidget* host = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
  QPointer<DialogBarrier> barrier;
  fitDialogToContent(dialog);
  if (outside == OutsideClick::closes && host) {
    // A window-modal dialog would keep every click on the window from reaching anything, this
    // barrier included; the barrier stands in for the modality instead.
    barrier = new DialogBarrier(host, dialog);
    dialog->setWindowModality(Qt::NonModal);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
  } else {
    // Window-modal and not exec(): the event loop stays the application's own, and the
    // caller's coroutine simply resumes when the dialog ends.
    dialog->open();
  }
  const std::optional<bool> accepted = co_await qCoro(&outcome, &DialogOutcome::settled);
  delete barrier.data();
  if (watched) watched->deleteLater();
  co_return accepted.value_or(false);
}

// ---- DialogBarrier

DialogBarrier::DialogBarrier(QWidget* host, QDialog* dialog) : QWidget(host), _dialog(dialog) {
  setObjectName(QStringLiteral("dialogBarrier"));
  setFocusPolicy(Qt::StrongFocus);
  setGeometry(host->rect());
  host->installEventFilter(this);
  _previousFocus = host->focusWidget();
  show();
  raise();
  // Keys typed into the window while the dialog is open land here and go no further.
  setFocus(Qt::OtherFocusReason);
}

DialogBarrier::~DialogBarrier() {
  if (_previousFocus) _previousFocus->setFocus(Qt::OtherFocusReason);
}

bool DialogBarrier::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    raise();
  }
  return QWidget::eventFilter(watched, event);
}

void DialogBarrier::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (_dialog) _dialog->reject();
}

void DialogBarrier::keyPressEvent(QKeyEvent* event) { event->accept(); }

}  // namespace zentu

#include "dialog_runner.moc"
