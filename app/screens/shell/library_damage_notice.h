#pragma once

// The message that tells the user the library file is damaged (SQLite's quick check found
// problems). The program changed nothing and goes on with the library as it is.

#include <QString>

class QMessageBox;
class QWidget;

namespace zentu {

// The message's own texts, the path given as plain text.
QString libraryDamageTitle();
QString libraryDamageText(const QString& libraryPath);

// Shows the message over `window` without blocking it; it goes when the user closes it.
QMessageBox* showLibraryDamageNotice(QWidget* window, const QString& libraryPath);

}  // namespace zentu
