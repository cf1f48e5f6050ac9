#include "app/services/cloud/account_deletion.h"

#include "app/services/cloud/api_service.h"
#include "app/services/cloud/auth_service.h"
#include "app/services/library/database_service.h"
#include "app/utils/log.h"

#include <QDir>

namespace zentu {

QCoro::Task<void> deleteAccountAndCleanup(ApiService& api, AuthService& auth, DatabaseService& database,
                                          AppFolders folders) {
  co_await api.deleteAccount();
  // The session names an account that no longer exists: the root gate goes back to sign-in.
  co_await auth.signOut();
  co_await database.deleteAndReopenEmpty();
  QDir thumbnails(folders.thumbnailsFolder());
  if (thumbnails.exists() && !thumbnails.removeRecursively()) {
    logError(QStringLiteral("account deletion"),
             QStringLiteral("thumbnail cache cleanup: could not delete %1").arg(thumbnails.path()));
  }
}

}  // namespace zentu
