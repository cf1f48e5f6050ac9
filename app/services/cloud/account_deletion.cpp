// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/services/cloud/account_deletion.h"

#include "app/services/cloud/api_service.h"
#include "app/services/cloud/auth_service.h"
#include "app/services/library/database_service.h"
#include "app/services/library/off_thread_library.h"
#include "app/utils/failure_text.h"
#include "app/utils/log.h"

#include <QDir>

#include <exception>

namespace zentu {
namespace {

const QString kTag = QStringLiteral("account deletion");

// Written on a worker's connection: the library may be large and another connection may hold it.
QCoro::Task<void> forgetAccountInLibrary(DatabaseService& database) {
  try {
    co_await useLibraryOffThread(database, [](DatabaseService& library) { library.forgetDeletedCloudAccount(); },
                                 OffThreadLibrary{.access = DatabaseService::Access::readWrite});
  } catch (...) {
    logError(kTag, QStringLiteral("the library still remembers the account: ") +
                       describeFailure(std::current_exception()));
  }
}

QCoro::Task<void> removeLibrary(DatabaseService& database, const AppFolders& folders) {
  co_await database.deleteAndReopenEmpty();
  QDir thumbnails(folders.thumbnailsFolder());
  if (thumbnails.exists() && !thumbnails.removeRecursively()) {
    logError(kTag, QStringLiteral("thumbnail cache cleanup: could not delete %1").arg(thumbnails.path()));
  }
}

}  // namespace

QCoro::Task<void> deleteAccountAndCleanup(ApiService& api, AuthService& auth, DatabaseService& database,
                                          AppFolders folders, LibraryOnThisComputer library) {
  co_await api.deleteAccount();
  // Before the session goes: the sign-in screen that follows reads the remembered address.
  if (library == LibraryOnThisComputer::keep) co_await forgetAccountInLibrary(database);
  // The session names an account that no longer exists: the root gate goes back to sign-in.
  co_await auth.signOut();
  if (library == LibraryOnThisComputer::remove) co_await removeLibrary(database, folders);
}

}  // namespace zentu
