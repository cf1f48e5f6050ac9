#pragma once

class QWidget;

namespace zentu {

struct AppServices;

// The window's root, given to the engine once the composition root's awaited steps are done:
// the theme, following the desktop's light or dark preference, over the root gate with every
// screen's collaborators. Everything it makes lives as long as the returned widget.
QWidget* buildRootWidget(AppServices& services);

}  // namespace zentu
