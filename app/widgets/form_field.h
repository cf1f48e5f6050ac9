#pragma once

// The rows of a sign-in style form: a field whose label is its placeholder, the error line under
// it and a muted hint. The screens show and hide the lines from their controllers' state.

#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QWidget;

namespace zentu {

// A one-line field whose label stands inside it as the placeholder and is its accessible name.
QLineEdit* makeFormField(QWidget* parent, const char* objectName, const QString& label);
// The error line under a field: small, in the error tone, hidden until showFieldError gives it
// a text.
QLabel* makeFieldError(QWidget* parent, const char* objectName);
// A small muted line under a field that tells what it takes (for example a password's length).
QLabel* makeFieldHint(QWidget* parent, const char* objectName, const QString& text);
// Shows the error under its field, or hides the line when there is none.
void showFieldError(QLabel* line, const std::optional<QString>& error);

}  // namespace zentu
