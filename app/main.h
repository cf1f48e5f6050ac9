#pragma once

#include "engine/app_host.h"

#include <memory>

class QWidget;

namespace zentu {

struct AppServices;

// The root widget until the root gate is wired in: the name of the application.
QWidget* placeholderRootWidget(AppServices& services);

// The application run without an engine: builds every service once, runs the start-up and the
// work it started to their end, and exits. The host program uses it until it loads the
// application library through the engine.
int runApplication(int argc, char** argv);

}  // namespace zentu

// zentu_app_main (engine/app_host.h) is this library's entry for the engine.
