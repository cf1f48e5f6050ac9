// The composition root: builds each service once, in start-up order, and hands collaborators
// through constructors.

#include "app/main.h"

#include "app/services/database_service.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"
#include "app/utils/log.h"

#include <QCoreApplication>
#include <QTimer>

#include <qcoro/qcorotask.h>

namespace zentu {
namespace {

QCoro::Task<int> boot(const AppFolders& folders, const Clock& clock) {
  try {
    auto database = co_await DatabaseService::open(folders, clock);
    const QString deviceId = database->getOrCreateDeviceId();
    logInfo(QStringLiteral("boot"), QStringLiteral("library open at %1 (schema %2, %3 item(s), device %4)")
                                        .arg(database->path())
                                        .arg(database->userVersion())
                                        .arg(database->countMedia())
                                        .arg(deviceId));
    co_return 0;
  } catch (const DatabaseException& error) {
    logError(QStringLiteral("boot"), QStringLiteral("cannot open the library: %1").arg(QString::fromUtf8(error.what())));
    co_return 1;
  }
}

}  // namespace

int runApplication(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const AppFolders folders = AppFolders::standard();
  const SystemClock clock;
  int exitCode = 0;
  QTimer::singleShot(0, [&] {
    QCoro::connect(boot(folders, clock), &application, [&](int code) {
      exitCode = code;
      QCoreApplication::exit(code);
    });
  });
  application.exec();
  return exitCode;
}

}  // namespace zentu
