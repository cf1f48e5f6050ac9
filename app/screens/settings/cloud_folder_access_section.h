// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The "Folder access" section, shown while the cloud mode is on (and without an account, to say
// that it needs one): one switch per scan folder that
// decides whether AI assistants may search it through the cloud. A change is stored, the new set
// of shared folders is sent to the cloud, and then the newly shared folder is synced or the cloud
// is asked to delete the data of the one no longer shared; when the cloud refuses the set, the
// store and the switch go back. Private folders are never shared.

#include "app/models/scan_folder.h"
#include "app/screens/settings/cloud_settings_controller.h"
#include "app/widgets/needs_account_note.h"

#include <QObject>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class QVBoxLayout;

namespace zentu {

class ApiService;
class DatabaseService;

class CloudFolderAccessController : public QObject {
  Q_OBJECT

 public:
  static inline const QString kFailed = QStringLiteral("Could not update folder access. Try again in a moment.");
  static constexpr qint64 kSnapshotDelayMs = 3'000;

  // Without an account (see `account`) no switch is offered and nothing is sent.
  CloudFolderAccessController(DatabaseService& database, ApiService& api, CloudSyncHooks sync,
                              AccountGate account = {}, QObject* parent = nullptr);

  // The settings page's folder list; a list other than the last one given replaces the copy.
  void setFolders(const std::vector<ScanFolder>& folders);
  const std::vector<ScanFolder>& folders() const { return _folders; }
  bool busy() const { return _busy; }
  const std::optional<QString>& error() const { return _error; }
  const AccountGate& account() const { return _account; }
  // "Sharing <n> of <m> folders.", of the folders that are not private (cloud_texts::folderSharingLine).
  QString countLine() const;

  QCoro::Task<void> toggle(ScanFolder folder, bool include);

 Q_SIGNALS:
  void changed();

 private:
  DatabaseService& _database;
  ApiService& _api;
  CloudSyncHooks _sync;
  AccountGate _account;
  std::vector<ScanFolder> _given;
  std::vector<ScanFolder> _folders;
  bool _busy = false;
  std::optional<QString> _error;
};

class CloudFolderAccessSection final : public QWidget {
  Q_OBJECT

 public:
  explicit CloudFolderAccessSection(CloudFolderAccessController& controller, QWidget* parent = nullptr);
  void render();

 private:
  CloudFolderAccessController& _controller;
  QVBoxLayout* _body;
};

}  // namespace zentu
