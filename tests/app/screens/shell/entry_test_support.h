// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The world the entry screens run in for a test: the real store in a temporary folder, the real
// session, analytics and indexer, timers on virtual time, and scripted stand-ins only for what
// a person does (the folder picker) and for the window's lifecycle.

#include "app/services/cloud/analytics_service.h"
#include "support/analytics_events.h"
#include "app/services/cloud/api_service.h"
#include "app/services/cloud/auth_service.h"
#include "app/services/cloud/onboarding_state.h"
#include "app/services/cloud/private_mode_state.h"
#include "app/services/cloud/secure_storage.h"
#include "app/services/cloud/terms_acceptance_state.h"
#include "app/services/ingest/background_indexer.h"
#include "app/services/ingest/bookmark_service.h"
#include "app/services/ingest/folder_picker.h"
#include "app/services/library/database_service.h"
#include "app/screens/shell/shell_context.h"
#include "app/utils/app_folders.h"
#include "app/utils/clock.h"
#include "app/utils/optional_text_notifier.h"
#include "support/await_task.h"
#include "support/manual_timer_source.h"
#include "support/qt_printers.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTemporaryDir>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>

namespace zentu::testing {

// Answers the folder dialog as the test scripts it: each answer waits until released when the
// test holds it back.
class ScriptedFolderPicker final : public QObject, public FolderPicker {
  Q_OBJECT
 public:
  struct Request {
    QString title;
    std::optional<QString> initialFolder;
  };
  std::deque<std::optional<QString>> answers;
  std::vector<Request> requests;
  bool holdAnswers = false;

  QCoro::Task<std::optional<QString>> pickDirectory(QString title, std::optional<QString> initialFolder) override {
    requests.push_back({title, initialFolder});
    std::optional<QString> answer;
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    if (holdAnswers) co_await qCoro(this, &ScriptedFolderPicker::released);
    co_return answer;
  }
  void release() { emit released(); }

 signals:
  void released();
};

// The window's lifecycle as the host would report it.
class LifecycleFeed {
 public:
  LifecycleRegistration registration() {
    return LifecycleRegistration{
        .add = [this](std::function<void(engine::LifecycleState)> observer) {
          const int id = _nextId++;
          _observers.emplace(id, std::move(observer));
          return id;
        },
        .remove = [this](int id) { _observers.erase(id); }};
  }
  void send(engine::LifecycleState state) {
    const auto observers = _observers;
    for (const auto& [id, observer] : observers) observer(state);
  }
  size_t observerCount() const { return _observers.size(); }

 private:
  std::map<int, std::function<void(engine::LifecycleState)>> _observers;
  int _nextId = 1;
};

// Runs the deletions the root gate left for the next turn of the loop.
inline void flushDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

class EntryWorld {
 public:
  explicit EntryWorld(const QString& cloudBaseUrl = QStringLiteral("http://127.0.0.1:9"))
      : api(
            cloudBaseUrl,
            [this]() -> QCoro::Task<std::optional<QString>> {
              std::optional<QString> token = auth ? auth->token() : std::nullopt;
              co_return token;
            },
            &timers) {
    auth = std::make_unique<AuthService>(
        api, *db, storage,
        [this]() { return wipeLibraryForAccountSwitch(*db, AppFolders(dir.filePath(QStringLiteral("data")))); },
        sessionClock);
    analytics = std::make_unique<AnalyticsService>(
        QString(), QStringLiteral("1.0.0+1"), *db, QString(),
        AnalyticsEnvironment{.timers = &timers, .clock = &clock, .osVersion = QStringLiteral("debian 12")});
    BackgroundIndexer::Callbacks jobs;
    jobs.scanFolder = [this](QString path, PipelineEventSink) -> QCoro::Task<void> {
      scannedFolders.append(path);
      co_return;
    };
    indexer = std::make_unique<BackgroundIndexer>(*db, std::move(jobs), clock);
  }

  // A stored session, as an earlier run would have left it.
  void storeSession() {
    awaitTask(storage.write(AuthService::kTokenKey, QStringLiteral("header.eyJzdWIiOiJ1MSJ9.signature")));
  }
  void startSession() { awaitTask(auth->init()); }

  // The names of the recorded analytics events, in order.
  QStringList eventNames() const { return testing::eventNames(analytics->queue()); }
  std::vector<AnalyticsEvent> events(const QString& name) const {
    return testing::eventsNamed(analytics->queue(), name);
  }

  QTemporaryDir dir;
  ManualClock clock;
  SystemClock sessionClock;  // the stand-in's tokens expire by the real clock
  ManualTimerSource timers;
  std::unique_ptr<DatabaseService> db = DatabaseService::_openAtSync(dir.filePath(QStringLiteral("zentu.db")), clock);
  MemorySecureStorage storage;
  std::unique_ptr<AuthService> auth;
  ApiService api;
  std::unique_ptr<AnalyticsService> analytics;
  QStringList scannedFolders;
  std::unique_ptr<BackgroundIndexer> indexer;
  PrivateModeState privateMode;
  ScriptedFolderPicker picker;
  PlatformBookmarkService bookmarks;
  OptionalTextNotifier pendingFirstSearch;
  LifecycleFeed lifecycle;
};

}  // namespace zentu::testing
