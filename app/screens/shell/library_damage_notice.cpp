// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/screens/shell/library_damage_notice.h"

#include "app/widgets/dialog_runner.h"

#include <QMessageBox>

namespace zentu {
namespace {

QMessageBox* showNotice(QWidget* window, QMessageBox::Icon icon, const QString& title, const QString& text) {
  auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, window);
  // A file name is outside text: never read as markup.
  box->setTextFormat(Qt::PlainText);
  // A sheet like every other dialog, over a window it does not block: a click beside it closes it.
  runDialog(box, OutsideClick::closes);
  return box;
}

}  // namespace

QString libraryDamageTitle() { return QStringLiteral("Library damaged"); }

QString libraryDamageText(const QString& libraryPath) {
  return QStringLiteral(
             "Zentu found damage in its library file:\n%1\n\n"
             "Nothing was changed. Zentu goes on using the library as it is, but some photos, people or "
             "search results may be missing or wrong. If you keep a backup of this file from before the "
             "damage, quit Zentu and put the backup in its place.")
      .arg(libraryPath);
}

QMessageBox* showLibraryDamageNotice(QWidget* window, const QString& libraryPath) {
  return showNotice(window, QMessageBox::Warning, libraryDamageTitle(), libraryDamageText(libraryPath));
}

QString newerLibraryTitle() { return QStringLiteral("Library from a newer version"); }

QString newerLibraryText() {
  return QStringLiteral(
      "This library was made by a newer version of Zentu. It is opened as it is; update Zentu to use "
      "everything in it.");
}

QMessageBox* showNewerLibraryNotice(QWidget* window) {
  return showNotice(window, QMessageBox::Information, newerLibraryTitle(), newerLibraryText());
}

}  // namespace zentu
