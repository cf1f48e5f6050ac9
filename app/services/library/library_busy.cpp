// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/library/library_busy.h"

#include "app/models/sql_row.h"

#include <sqlite3.h>

namespace zentu {

// Rethrows the held exception so that catch clauses can tell its type; failure must not be null.
bool libraryWasBusy(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const DatabaseException& error) {
    return error.primaryCode() == SQLITE_BUSY || error.primaryCode() == SQLITE_LOCKED;
  } catch (...) {
    // Any other exception type counts as not busy.
    return false;
  }
}

}  // namespace zentu
