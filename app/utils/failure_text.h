#pragma once

#include <QString>

#include <exception>

namespace zentu {

// What a caught failure says, for a log line: the exception's own text, or "unknown failure"
// when what was thrown is not a std::exception.
QString describeFailure(const std::exception_ptr& failure);

}  // namespace zentu
