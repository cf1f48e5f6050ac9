// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/dialog_runner.h"

#include "app/widgets/dialog_fit.h"
#include "app/widgets/dialog_sheet.h"
#include "app/widgets/notice_bar.h"

#include <QDialog>
#include <QPointer>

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
  makeSheet(dialog, host);
  fitDialogToContent(dialog);
  QPointer<DialogScrim> scrim;
  if (host) {
    scrim = new DialogScrim(host, dialog, outside == OutsideClick::closes);
    // A notice would show under the scrim, dimmed, or be missed behind the sheet: it waits.
    for (NoticeBar* notices : host->findChildren<NoticeBar*>()) notices->holdWhile(scrim);
  }
  if (outside == OutsideClick::closes && host) {
    // A window-modal dialog would keep every click on the window from reaching anything, the
    // scrim included; the scrim stands in for the modality instead.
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
  delete scrim.data();
  if (watched) watched->deleteLater();
  co_return accepted.value_or(false);
}

}  // namespace zentu

#include "dialog_runner.moc"
