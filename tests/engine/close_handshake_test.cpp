// SPDX-License-Identifier: GPL-3.0-or-later
// The close from end to end over the engine's channels and codec, on virtual time: the host's
// shutdown asks the application whether it may exit, the application leaves its breadcrumb and
// answers, the host tells it to get ready, and the process ends on that answer. An application
// that never answers keeps the process no longer than the limit.

#include "app/services/cloud/teardown_breadcrumb.h"
#include "app/utils/clock.h"
#include "engine/app_side/lifecycle_channel.h"
#include "engine/channels/channel_pair.h"
#include "engine/qt_post.h"
#include "host/lifecycle_call.h"
#include "host/shutdown_controller.h"

#include "support/manual_timer_source.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <coroutine>
#include <string>
#include <vector>

namespace zentu {
namespace {

using zentu::testing::pumpUntil;

// Holds the application's answer to the exit request for as long as the test wants: for good,
// here, as a hung application would.
struct Never {
  bool await_ready() const { return false; }
  void await_suspend(std::coroutine_handle<>) const {}
  void await_resume() const {}
};

class CloseHandshakeTest : public ::testing::Test {
 protected:
  QObject context;
  engine::ChannelPair pair{engine::queuedOn(&context)};
  QTemporaryDir folder;
  ManualClock clock;
  TeardownBreadcrumb breadcrumb{clock};
  std::vector<std::string> events;
  std::vector<std::function<void()>> timers;
  bool hangs = false;

  QString breadcrumbPath() const { return QDir(folder.path()).filePath(TeardownBreadcrumb::kBreadcrumbFile); }

  engine::LifecycleChannel application() {
    return engine::LifecycleChannel(
        pair.appEnd(),
        [this]() -> QCoro::Task<void> {
          events.push_back(QFile::exists(breadcrumbPath()) ? "teardown after the breadcrumb" : "teardown");
          co_return;
        },
        [this]() -> QCoro::Task<void> {
          if (hangs) co_await Never{};
          events.push_back(breadcrumb.write() ? "breadcrumb" : "breadcrumb not written");
        });
  }

  host::ShutdownController::Hooks hooks() {
    host::ShutdownController::Hooks h;
    h.hideWindow = [this] { events.push_back("hide"); };
    const auto sender = [this](engine::Bytes (*call)()) {
      return [this, call](std::function<void()> answered) {
        pair.hostEnd().send(host::kLifecycleChannel, call(),
                            [answered = std::move(answered)](const engine::Bytes&) { answered(); });
      };
    };
    h.sendExitRequest = sender(&host::requestAppExitCall);
    h.sendPrepareToTerminate = sender(&host::prepareToTerminateCall);
    h.armTimer = [this](std::chrono::milliseconds, std::function<void()> fire) { timers.push_back(std::move(fire)); };
    h.exit = [this] { events.push_back("exit"); };
    return h;
  }

  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    breadcrumb.setFolder(folder.path());
    breadcrumb.registerProbe(QStringLiteral("face_detect_live"), [] { return QJsonValue(2); });
  }
};

TEST_F(CloseHandshakeTest, TheBreadcrumbIsWrittenBeforeTheTeardownAndTheProcessEndsOnItsAnswer) {
  const engine::LifecycleChannel app = application();
  host::ShutdownController shutdown(hooks());
  shutdown.startShutdown();
  ASSERT_TRUE(pumpUntil([this] { return !events.empty() && events.back() == "exit"; }));
  EXPECT_EQ(events, (std::vector<std::string>{"hide", "breadcrumb", "teardown after the breadcrumb", "exit"}));

  QFile file(breadcrumbPath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QJsonObject written = QJsonDocument::fromJson(file.readAll()).object();
  EXPECT_EQ(written.value(QStringLiteral("face_detect_live")).toInt(-1), 2);

  ASSERT_EQ(timers.size(), 1u);
  timers[0]();  // the limit, after the end: nothing more
  EXPECT_EQ(events.back(), "exit");
  EXPECT_EQ(std::count(events.begin(), events.end(), "exit"), 1);
}

TEST_F(CloseHandshakeTest, AnApplicationThatNeverAnswersTheExitRequestEndsAtTheLimitWithoutATeardown) {
  hangs = true;
  const engine::LifecycleChannel app = application();
  host::ShutdownController shutdown(hooks());
  shutdown.startShutdown();
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(events, (std::vector<std::string>{"hide"}));
  ASSERT_EQ(timers.size(), 1u);
  timers[0]();
  EXPECT_EQ(events, (std::vector<std::string>{"hide", "exit"}));
  EXPECT_FALSE(QFile::exists(breadcrumbPath()));
}

}  // namespace
}  // namespace zentu
