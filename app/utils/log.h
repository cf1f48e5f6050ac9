#pragma once

#include <QString>

namespace zentu {

// Diagnostic lines "[tag] message": information to standard output, problems to standard error.
void logInfo(const QString& tag, const QString& message);
void logError(const QString& tag, const QString& message);

}  // namespace zentu
