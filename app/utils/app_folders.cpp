// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/utils/app_folders.h"

#include "app/utils/owner_only_files.h"

#include <QDir>
#include <QStandardPaths>

namespace zentu {

// Derives the paths of the application's state from one root folder, computing them anew on each
// call; the getters only build text, and ensureAppFolder alone creates anything.
AppFolders::AppFolders(QString dataRoot) : _dataRoot(std::move(dataRoot)) {}

AppFolders AppFolders::standard() {
  // The generic location carries no organisation or application name, so appFolder() adds the
  // application's own folder exactly once.
  return AppFolders(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

QString AppFolders::appFolder() const { return QDir(_dataRoot).filePath(QStringLiteral("zentu-app")); }
QString AppFolders::databasePath() const { return QDir(appFolder()).filePath(QStringLiteral("zentu.db")); }
QString AppFolders::thumbnailsFolder() const { return QDir(appFolder()).filePath(QStringLiteral("thumbnails")); }
QString AppFolders::modelsFolder() const { return QDir(appFolder()).filePath(QStringLiteral("models")); }
QString AppFolders::dataFolder() const { return QDir(appFolder()).filePath(QStringLiteral("data")); }
QString AppFolders::uploadRelayFolder() const { return QDir(appFolder()).filePath(QStringLiteral("upload_relay")); }

// Covers appFolder() alone; the folders for thumbnails, models, data and uploads are not created
// here.
bool AppFolders::ensureAppFolder() const { return ensureOwnerOnlyFolder(appFolder()); }

}  // namespace zentu
