// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the window shows while the library is brought up to date after an upgrade, or made for
// the first time, before any screen can read it: the work under way in plain words, and that
// nothing is at risk. A new library is prepared, not updated: its user has updated nothing.

#include <QString>

class QWidget;

namespace zentu {

enum class LibraryWork { update, firstOpen };

QString libraryUpdateTitle(LibraryWork work = LibraryWork::update);
QString libraryUpdateText(LibraryWork work = LibraryWork::update);

// The page, in the theme the application has when it is made.
QWidget* makeLibraryUpdatePage(LibraryWork work, QWidget* parent = nullptr);

}  // namespace zentu
