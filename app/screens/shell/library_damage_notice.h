// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The messages that tell the user about the library file as the start found it: damaged (SQLite's
// quick check found problems), or made by a newer version of Zentu. Either way the program
// changed nothing and goes on with the library as it is.

#include <QString>

class QMessageBox;
class QWidget;

namespace zentu {

// The message's own texts, the path given as plain text.
QString libraryDamageTitle();
QString libraryDamageText(const QString& libraryPath);

// Shows the message over `window` without making it wait (not modal); it goes when the user
// closes it or clicks beside it.
QMessageBox* showLibraryDamageNotice(QWidget* window, const QString& libraryPath);

QString newerLibraryTitle();
QString newerLibraryText();

// Shows the message over `window` as the damage notice shows its own.
QMessageBox* showNewerLibraryNotice(QWidget* window);

}  // namespace zentu
