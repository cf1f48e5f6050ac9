// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace zentu {

// Where the application keeps its state: the folder "zentu-app" inside the per-user data
// folder. Injected so that tests work in temporary folders.
class AppFolders {
 public:
  // dataRoot: the per-user application-support folder (XDG data folder on Linux).
  explicit AppFolders(QString dataRoot);

  // The platform's per-user data folder ($XDG_DATA_HOME, else ~/.local/share).
  static AppFolders standard();

  QString appFolder() const;
  QString databasePath() const;
  QString thumbnailsFolder() const;
  QString modelsFolder() const;
  QString dataFolder() const;
  QString uploadRelayFolder() const;

  // Creates the application folder (mode 0700, and what is made inside it the user's alone too;
  // see ensureOwnerOnlyFolder) and any missing parents; false when that fails.
  bool ensureAppFolder() const;

 private:
  QString _dataRoot;
};

}  // namespace zentu
