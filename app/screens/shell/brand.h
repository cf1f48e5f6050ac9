// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one place the entry screens and the shell make brand marks, so that a change of how the
// marks are made touches only brand.cpp.

class QWidget;

namespace zentu {

// The property by which the root widget names the folder of the assets installed with the
// program; a mark finds it on its nearest ancestor that has it, as it finds its palette.
inline constexpr char kAssetsFolderProperty[] = "zentuAssetsFolder";

// The horizontal lock-up at the given height.
QWidget* makeWordmark(double height, QWidget* parent);
// The symbol at 40 pixels and the word text at 13 pixels high, for the navigation rail.
QWidget* makeSymbol(QWidget* parent);
QWidget* makeWordmarkText(QWidget* parent);

}  // namespace zentu
