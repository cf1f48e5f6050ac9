// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace zentu {

// Diagnostic lines "[tag] message": information to standard output, problems to standard error.
// Control characters in the message are escaped (escapeForLog): every call is one line.
void logInfo(const QString& tag, const QString& message);
void logError(const QString& tag, const QString& message);

}  // namespace zentu
