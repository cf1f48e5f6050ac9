#pragma once

// What the window shows while the library is brought up to date after an upgrade, before any
// screen can read it: the work under way in plain words, and that nothing is at risk.

#include <QString>

class QWidget;

namespace zentu {

QString libraryUpdateTitle();
QString libraryUpdateText();

// The page, in the theme the application has when it is made.
QWidget* makeLibraryUpdatePage(QWidget* parent = nullptr);

}  // namespace zentu
