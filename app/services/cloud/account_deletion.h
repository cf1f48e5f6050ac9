// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Deleting the user's account: the cloud account goes first, and only when the cloud confirms it
// does this computer let go of the session and of what the library kept of the account. The
// library itself (its items, folders, people, trips and settings) stays unless the user asked to
// remove it too: then its database and thumbnails go. The photo and video files are never
// touched. A failed cloud call changes nothing here, so an offline attempt can simply be repeated.

#include "app/utils/app_folders.h"

#include <qcoro/qcorotask.h>

namespace zentu {

class ApiService;
class AuthService;
class DatabaseService;

enum class LibraryOnThisComputer { keep, remove };

// Fails with the cloud call's error when the account could not be deleted, and, when the library
// is removed, with the store's error when the empty library could not be opened; a thumbnails
// folder that cannot be removed is only logged ("[account deletion] thumbnail cache cleanup: ...").
// A kept library that cannot forget the account (busy past its wait) is only logged too: the
// session goes all the same.
QCoro::Task<void> deleteAccountAndCleanup(ApiService& api, AuthService& auth, DatabaseService& database,
                                          AppFolders folders, LibraryOnThisComputer library);

}  // namespace zentu
