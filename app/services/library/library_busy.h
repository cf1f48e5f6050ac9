// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether a write was refused because another connection held the library longer than the write
// would wait (SQLITE_BUSY or SQLITE_LOCKED): such a write may be tried again later rather than
// given up.

#include <exception>

namespace zentu {

bool libraryWasBusy(const std::exception_ptr& failure);

}  // namespace zentu
