#pragma once

// Deleting the user's account: the cloud account goes first, and only when the cloud confirms it
// does this computer let go of the session and empty the library (its database and thumbnails).
// A failed cloud call changes nothing here, so an offline attempt can simply be repeated.

#include "app/utils/app_folders.h"

#include <qcoro/qcorotask.h>

namespace zentu {

class ApiService;
class AuthService;
class DatabaseService;

// Fails with the cloud call's error when the account could not be deleted, and with the store's
// error when the empty library could not be opened; a thumbnails folder that cannot be removed
// is only logged ("[account deletion] thumbnail cache cleanup: ...").
QCoro::Task<void> deleteAccountAndCleanup(ApiService& api, AuthService& auth, DatabaseService& database,
                                          AppFolders folders);

}  // namespace zentu
