// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The rows of a sign-in style form: a field with its name in a label above it, the error line
// under it and a muted hint. The screens show and hide the lines from their controllers' state.

#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QWidget;

namespace zentu {

struct FormField {
  // Named `objectName` + "Label"; the field is its buddy. It shows and hides with the field.
  QLabel* label;
  QLineEdit* edit;
};

// A one-line field named by a small label above it (also the field's accessible name); `hint`,
// when given, stands inside the empty field. The caller places both, the label first.
FormField makeFormField(QWidget* parent, const char* objectName, const QString& label, const QString& hint = {});
// The error line under a field: small, in the error tone, hidden until showFieldError gives it
// a text.
QLabel* makeFieldError(QWidget* parent, const char* objectName);
// A small muted line under a field that tells what it takes (for example a password's length).
QLabel* makeFieldHint(QWidget* parent, const char* objectName, const QString& text);
// Shows the error under its field, or hides the line when there is none.
void showFieldError(QLabel* line, const std::optional<QString>& error);

}  // namespace zentu
