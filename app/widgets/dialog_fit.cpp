// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/dialog_fit.h"

#include <QDialog>
#include <QEvent>
#include <QLayout>
#include <QVariant>

#include <algorithm>

namespace zentu {
namespace {

// A window's layout does not use height-for-width: left to itself a dialog takes the height its
// wrapped labels need at the width their own size hints guess, and its width bounds then change
// the width, so the labels get fewer lines than their text needs (cut off) or more (an empty
// band). The dialog is fixed to the size its content takes at the width it asks for.
class DialogFit final : public QObject {
 public:
  static inline const QString kName = QStringLiteral("dialogFit");

  explicit DialogFit(QDialog* dialog)
      : QObject(dialog),
        _dialog(dialog),
        // The dialog's own bounds, kept: the fitted size fixes both.
        _narrowest(dialog->minimumWidth()),
        _widest(dialog->maximumWidth() >= QWIDGETSIZE_MAX ? kDialogReadingWidth : dialog->maximumWidth()) {
    setObjectName(kName);
    dialog->installEventFilter(this);
  }

  void fit() {
    QLayout* layout = _dialog->layout();
    if (layout == nullptr) return;
    // Measured in the style sheet's fonts: before polishing, the labels measure in the fallback font.
    _dialog->ensurePolished();
    // The window's room bounds what the content asks, never what it needs: a window smaller
    // than the content's minimum gets a dialog over its edges rather than a dialog of no size.
    const QSize room = dialogRoom(_dialog->parentWidget());
    const QSize least = layout->totalMinimumSize();
    const int narrowest = std::max(_narrowest, least.width());
    const int width =
        std::clamp(layout->totalSizeHint().width(), narrowest, std::max(std::min(_widest, room.width()), narrowest));
    const int height =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    // Fixed rather than resized: the window would otherwise keep a size its content no longer
    // fills once a part of it is hidden.
    _dialog->setFixedSize(width, std::max(std::min(height, room.height()), least.height()));
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // A label's new text or a row shown or hidden asks for a new layout: the size follows.
    if (watched == _dialog && event->type() == QEvent::LayoutRequest) fit();
    return QObject::eventFilter(watched, event);
  }

 private:
  QDialog* _dialog;
  int _narrowest;
  int _widest;
};

}  // namespace

QSize dialogRoom(const QWidget* host) {
  // A window not shown yet has no size of its own to bound anything.
  if (host == nullptr || !host->window()->isVisible()) return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
  const QWidget* window = host->window();
  return {std::max(0, window->width() - 2 * kDialogWindowMargin), std::max(0, window->height() - 2 * kDialogWindowMargin)};
}

void fitDialogToContent(QDialog* dialog) {
  if (dialog == nullptr || dialog->layout() == nullptr) return;
  if (dialog->testAttribute(Qt::WA_Resized)) {
    // A dialog given a size of its own (a document to read) keeps it where the window has room,
    // and the size it asked for once the window grows again.
    static constexpr char kAskedSize[] = "zentuAskedSize";
    if (!dialog->property(kAskedSize).isValid()) dialog->setProperty(kAskedSize, dialog->size());
    const QSize least = dialog->layout()->totalMinimumSize();
    dialog->resize(dialog->property(kAskedSize).toSize().boundedTo(dialogRoom(dialog->parentWidget())).expandedTo(least));
    return;
  }
  // Named, not cast: the helper has no meta-object of its own.
  auto* fit = static_cast<DialogFit*>(dialog->findChild<QObject*>(DialogFit::kName, Qt::FindDirectChildrenOnly));
  if (fit == nullptr) fit = new DialogFit(dialog);
  fit->fit();
}

}  // namespace zentu
