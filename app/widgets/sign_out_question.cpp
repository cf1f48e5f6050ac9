// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/sign_out_question.h"

namespace zentu {

// Builds the sign-out confirmation as a yes/no Question, taking the label of its yes from
// kSignOutText so that other code can share the wording.
Question signOutQuestion() {
  return yesNoQuestion(QStringLiteral("signOutDialog"), QStringLiteral("Sign out?"),
                       QStringLiteral("Your library and its files stay on this computer. Cloud features stop until "
                                      "you sign in again."),
                       QStringLiteral("Cancel"), kSignOutText);
}

}  // namespace zentu
