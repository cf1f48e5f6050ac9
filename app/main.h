// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/app_host.h"

#include <memory>

class QWidget;

namespace zentu {

struct AppServices;

// A root widget of just the application's name, for measuring the start-up without screens.
QWidget* placeholderRootWidget(AppServices& services);

}  // namespace zentu

// zentu_app_main (engine/app_host.h) is this library's entry for the engine.
