// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The question before signing out, asked wherever the user signs out of their own accord: what
// stays on this computer and what stops until the next sign-in.

#include "app/widgets/question_dialog.h"

namespace zentu {

inline const QString kSignOutText = QStringLiteral("Sign out");

// A yes/no question; its yes is "Sign out".
Question signOutQuestion();

}  // namespace zentu
