// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The sign-in screen's dialogs as the composition root hands them to the root gate
// (ZentuAppInputs::authDialogs).

#include "app/screens/shell/auth_screen.h"
#include "app/widgets/notice_sink.h"

class QWidget;

namespace zentu {

class ApiService;

// Dialogs opened over `window`; the password reset talks to `api`, the client the auth service
// uses, and the notice after a reset goes to `notices`. A window that is gone by the time a
// dialog opens leaves the dialog without a parent. `api` must outlive the dialogs.
AuthDialogs makeAuthDialogs(QWidget* window, ApiService& api, TimedNoticeSink notices);

}  // namespace zentu
