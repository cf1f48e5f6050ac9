// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <exception>

namespace zentu {

// What a caught failure says, for a log line or a stored reason: the exception's own text, or
// `fallback` when what was thrown is not a std::exception.
QString describeFailure(const std::exception_ptr& failure,
                        const QString& fallback = QStringLiteral("unknown failure"));

// The same for a log line: "unknown error" when what was thrown is not a std::exception.
QString errorText(const std::exception_ptr& failure);

}  // namespace zentu
