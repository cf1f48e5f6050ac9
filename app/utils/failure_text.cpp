// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/utils/failure_text.h"

namespace zentu {

// Rethrows the held exception so that the catch clauses can sort it by type; `failure` must hold
// one, since rethrowing a null pointer is undefined.
QString describeFailure(const std::exception_ptr& failure, const QString& fallback) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return fallback;
  }
}

QString errorText(const std::exception_ptr& failure) {
  return describeFailure(failure, QStringLiteral("unknown error"));
}

}  // namespace zentu
