// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Tests of the account against the cloud stand-in: the stand-in with its fault controls, virtual
// timers for the application's side, the real clock the stand-in keeps its sessions by, a reader
// of the stand-in's own store, and computers (library, keyring, session) signed in to one account.
//
// A test target that uses it links cloud_standin_process and SQLite.

#include "app/services/cloud/api_service.h"
#include "app/services/cloud/auth_service.h"
#include "app/services/cloud/secure_storage.h"
#include "app/services/library/database_service.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"

#include "support/await_task.h"
#include "support/cloud_standin_process.h"
#include "support/manual_timer_source.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <optional>

namespace zentu::testing {

inline const QString kAccountEmail = QStringLiteral("ana@example.org");
inline const QString kAccountPassword = QStringLiteral("a long enough passphrase");

// One computer: its own application folder, library, keyring and session.
struct CloudDevice {
  CloudDevice(const QString& baseUrl, TimerSource& timers, const Clock& clock)
      : folders(root.filePath(QStringLiteral("app"))) {
    folders.ensureAppFolder();
    store = DatabaseService::_openAtSync(folders.databasePath(), dbClock);
    api = std::make_unique<ApiService>(
        baseUrl, [this]() -> QCoro::Task<std::optional<QString>> { co_return auth ? auth->token() : std::nullopt; },
        &timers);
    auth = std::make_unique<AuthService>(*api, *store, keyring, []() -> QCoro::Task<void> { co_return; }, clock);
    awaitTask(auth->init());
  }

  QTemporaryDir root;
  AppFolders folders;
  ManualClock dbClock;
  std::unique_ptr<DatabaseService> store;
  MemorySecureStorage keyring;
  std::unique_ptr<AuthService> auth;
  std::unique_ptr<ApiService> api;
};

class CloudStandinTest : public ::testing::Test {
 protected:
  // The first column of every row of a query over the stand-in's own store, as text.
  QStringList standinColumn(const char* sql) const {
    sqlite3* db = nullptr;
    QStringList values;
    if (sqlite3_open_v2(standin.databasePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
          values.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))));
        }
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return values;
  }

  // A computer that signs up to the account (or signs in to it) and registers itself under `name`.
  template <typename Device = CloudDevice>
  std::unique_ptr<Device> signedInDevice(bool signUp, const std::optional<QString>& name, const QString& platform) {
    auto made = std::make_unique<Device>(standin.baseUrl(), timers, clock);
    if (signUp) {
      awaitTask(made->auth->signUp(kAccountEmail, kAccountPassword, QStringLiteral("Ana"), QStringLiteral("Berg"),
                                   false));
    } else {
      awaitTask(made->auth->signIn(kAccountEmail, kAccountPassword));
    }
    awaitTask(made->api->registerDevice(made->store->getOrCreateDeviceId(), name, platform));
    return made;
  }

  CloudStandinProcess standin{CloudStandinProcess::Options{.testControls = true}};
  ManualTimerSource timers;
  SystemClock clock;  // the stand-in's sessions and estimates go by the real clock
};

}  // namespace zentu::testing
