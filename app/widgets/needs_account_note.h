// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a cloud feature shows in place of its controls while no account is signed in: the one
// sentence that says it needs an account and where to sign in, and, where the page has a way
// there, a button that leads to it. Every cloud feature uses this one note, so the user meets
// the same words wherever the library is used without an account.

#include <QString>

#include <functional>

class QWidget;

namespace zentu {

inline const QString kNeedsAccountText = QStringLiteral("Needs an account. Sign in from Settings → Account.");
// The button on Settings itself, which starts the sign-in, and on the other pages, which lead there.
inline const QString kNeedsAccountSignIn = QStringLiteral("Sign in");
inline const QString kNeedsAccountOpenSettings = QStringLiteral("Open Settings");

// How a page learns whether an account is signed in, and its way to where one signs in.
struct AccountGate {
  // Empty: counts as signed in, for pages built without an account service.
  std::function<bool()> signedIn;
  // The note's button; empty: the note has no button.
  std::function<void()> openSignIn;

  bool needsAccount() const { return signedIn && !signedIn(); }
};

// The note: its text, and the button labelled `buttonText` when the gate has a way to sign in.
QWidget* needsAccountNote(const AccountGate& gate, const QString& buttonText, QWidget* parent);

}  // namespace zentu
